// Events that a live receiver sends on the application's event bus
// (event::EventHouse), each with a null parameter, on the receiver's reader
// thread. For one GGA epoch they come in this order: GPS_EVENT_NOFIX (when the
// epoch has no valid fix), then GPS_EVENT_MOVED or GPS_EVENT_NOFIX_TIMEOUT
// (the device's records already hold the new epoch), then GPS_EVENT_EPOCH.
#pragma once

enum : unsigned short {
    // An epoch was closed; the device's records hold it.
    GPS_EVENT_EPOCH = 1001,
    // A valid epoch more than 5e-5 degree (longitude or latitude) away from
    // the previous epoch's position.
    GPS_EVENT_MOVED = 1002,
    // Another epoch without a fix, after two others and more than 60 s after
    // the fix was lost (or after the first epoch without a fix, when there was
    // none before); repeated at every such epoch until a fix returns.
    GPS_EVENT_NOFIX_TIMEOUT = 1003,
    // An epoch without a valid fix.
    GPS_EVENT_NOFIX = 1004,
};
