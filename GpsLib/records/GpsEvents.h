// Events that a live receiver sends on the application's event bus
// (event::EventHouse), each with a null parameter, on the receiver's reader
// thread. For one GGA epoch they come in this order: GPS_EVENT_NOFIX (when the
// epoch has no valid fix), then GPS_EVENT_MOVED or GPS_EVENT_NOFIX_TIMEOUT
// (the device's records already hold the new epoch), then GPS_EVENT_EPOCH.
//
// A receiver's byte source that goes away while the device is open (a network
// peer that closes, gpsd stopping, a USB receiver unplugged) sends
// GPS_EVENT_SOURCE_LOST once; the device then tries to reopen it, 1 s after
// the loss and then with a wait that doubles up to 30 s, and sends
// GPS_EVENT_SOURCE_BACK when it is there again. Meanwhile no epoch comes and
// the queries answer from the records of the last epoch.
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
    // The byte source went away; the device tries to reopen it.
    GPS_EVENT_SOURCE_LOST = 1005,
    // The byte source is there again after GPS_EVENT_SOURCE_LOST.
    GPS_EVENT_SOURCE_BACK = 1006,
};
