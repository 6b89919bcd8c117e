// The application's event bus.
//
// The library announces what happens (an epoch closed, the position moved, the
// fix was lost) by building an event on the stack and handing it to
// EventHouse::SendEvent, which calls every registered handler synchronously on
// the sending thread and returns when all of them have returned. The event
// lives only for that call: a handler that needs it later must copy it.
//
// Handlers are registered and removed from any thread, also while events are
// being sent on others:
//  - A handler added during a send is called from the next event on.
//  - Once RemoveHandler returns, the handler is not running on any other
//    thread and is never called again, so the caller may destroy it. If the
//    handler is running on another thread, RemoveHandler waits for that call
//    to return.
//  - A handler may remove itself (or add and remove others) from inside its
//    own call; RemoveHandler then does not wait for the call it is made from.
//    Two handlers running on two threads must not remove each other at the
//    same time: each removal would wait for the other.
// Handlers are called in no particular order. The bus holds no lock while a
// handler runs, so a handler may send events itself.
#pragma once

#include "records/GpsExport.h"

namespace event {

// An event: a 16-bit identifier.
class TESK_GPS_API Event {
public:
    explicit Event(unsigned short id);
    virtual ~Event();

    unsigned short getId() const { return id_; }

private:
    unsigned short id_;
};

// An event with an untyped parameter owned by the sender (the library's own
// events carry a null parameter).
class TESK_GPS_API CustomEvent : public Event {
public:
    CustomEvent(unsigned short id, void* param);
    ~CustomEvent() override;

    void* getParam() const { return param_; }

private:
    void* param_;
};

// The application's side of the bus.
class TESK_GPS_API EventHandler {
public:
    virtual ~EventHandler();
    // Called on the sending thread (for the serial receiver, its reader thread)
    // for every event sent while the handler is registered.
    virtual void onEvent(const Event& e) = 0;
};

class TESK_GPS_API EventHouse {
public:
    // Delivers `e` to every registered handler, then returns. A null `e` is
    // ignored.
    static void SendEvent(Event* e);

    // Registers `handler`; false when it is null, already registered, or the
    // bus has no room left.
    static bool AddHandler(EventHandler* handler);

    // Unregisters `handler` (see the rules above); false when it was not
    // registered.
    static bool RemoveHandler(EventHandler* handler);
};

}  // namespace event
