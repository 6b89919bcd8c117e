#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "support/TestSupport.h"

namespace {

using event::CustomEvent;
using event::Event;
using event::EventHandler;
using event::EventHouse;

// Records what it receives; optional hooks run inside the call.
class Recorder : public EventHandler {
public:
    void onEvent(const Event& e) override {
        ids.push_back(e.getId());
        const auto* custom = dynamic_cast<const CustomEvent*>(&e);
        params.push_back(custom != nullptr ? custom->getParam() : nullptr);
        if (hook) hook(*this);
    }
    std::vector<unsigned short> ids;
    std::vector<void*> params;
    void (*hook)(Recorder&) = nullptr;
    EventHandler* other = nullptr;  // used by hooks
};

void Send(unsigned short id, void* param = nullptr) {
    CustomEvent e(id, param);
    EventHouse::SendEvent(&e);
}

// Every test leaves the bus as it found it: empty.
class EventBus : public ::testing::Test {
protected:
    void Register(EventHandler* h) {
        ASSERT_TRUE(EventHouse::AddHandler(h));
        registered_.push_back(h);
    }
    void TearDown() override {
        for (EventHandler* h : registered_) EventHouse::RemoveHandler(h);
    }

private:
    std::vector<EventHandler*> registered_;
};

TEST_F(EventBus, DeliversIdAndParameterToEveryHandlerBeforeSendReturns) {
    Recorder a;
    Recorder b;
    Register(&a);
    Register(&b);
    int payload = 7;
    Send(1001);
    Send(1002, &payload);
    for (const Recorder* r : {&a, &b}) {
        EXPECT_EQ(r->ids, (std::vector<unsigned short>{1001, 1002}));
        EXPECT_EQ(r->params, (std::vector<void*>{nullptr, &payload}));
    }
    EventHouse::SendEvent(nullptr);  // ignored
    EXPECT_EQ(a.ids.size(), 2u);
}

TEST_F(EventBus, RegistrationRefusesNullDuplicatesAndUnknownHandlers) {
    Recorder a;
    EXPECT_FALSE(EventHouse::AddHandler(nullptr));
    EXPECT_FALSE(EventHouse::RemoveHandler(&a));
    Register(&a);
    EXPECT_FALSE(EventHouse::AddHandler(&a));
    Send(1);
    EXPECT_EQ(a.ids.size(), 1u) << "a handler added twice must be called once";
    EXPECT_TRUE(EventHouse::RemoveHandler(&a));
    EXPECT_FALSE(EventHouse::RemoveHandler(&a));
    Send(2);
    EXPECT_EQ(a.ids.size(), 1u);
}

TEST_F(EventBus, HandlerRemovingItselfDoesNotDeadlockAndIsNotCalledAgain) {
    Recorder self;
    self.hook = [](Recorder& r) { EXPECT_TRUE(EventHouse::RemoveHandler(&r)); };
    Register(&self);
    Send(1);
    Send(2);
    EXPECT_EQ(self.ids, (std::vector<unsigned short>{1}));
}

TEST_F(EventBus, ChangesMadeDuringASendApplyFromTheNextEvent) {
    Recorder added;
    Recorder adder;
    adder.other = &added;
    adder.hook = [](Recorder& r) {
        if (r.ids.size() == 1) {
            EXPECT_TRUE(EventHouse::AddHandler(r.other));
        }
    };
    Register(&adder);
    Send(1);
    EXPECT_TRUE(added.ids.empty()) << "a handler added during a send got that event";
    Send(2);
    EXPECT_EQ(added.ids, (std::vector<unsigned short>{2}));
    EXPECT_TRUE(EventHouse::RemoveHandler(&added));
}

TEST_F(EventBus, HandlerMayRemoveAnotherAndSendEventsItself) {
    // Whichever of the two runs first removes the other, so exactly one of
    // them sees event 1; the nested event 99 reaches the survivor.
    Recorder a;
    Recorder b;
    auto hook = [](Recorder& r) {
        if (r.ids.back() == 1) {
            EventHouse::RemoveHandler(r.other);
            Send(99);
        }
    };
    a.other = &b;
    b.other = &a;
    a.hook = hook;
    b.hook = hook;
    Register(&a);
    Register(&b);
    Send(1);
    Recorder& survivor = a.ids.empty() ? b : a;
    Recorder& removed = a.ids.empty() ? a : b;
    EXPECT_TRUE(removed.ids.empty());
    EXPECT_EQ(survivor.ids, (std::vector<unsigned short>{1, 99}));
}

// A handler that blocks inside its call until released.
class Gate : public EventHandler {
public:
    void onEvent(const Event&) override {
        entered = true;
        while (!release.load()) std::this_thread::yield();
        sawRemovalReturned = removalReturned.load();
        ++calls;
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> removalReturned{false};
    std::atomic<bool> sawRemovalReturned{false};
    std::atomic<int> calls{0};
};

TEST_F(EventBus, RemovalFromAnotherThreadWaitsForTheRunningCall) {
    auto gate = std::make_unique<Gate>();
    ASSERT_TRUE(EventHouse::AddHandler(gate.get()));
    std::thread sender([]() { Send(1001); });
    while (!gate->entered.load()) std::this_thread::yield();
    std::thread remover([&gate]() {
        EventHouse::RemoveHandler(gate.get());
        gate->removalReturned = true;
    });
    // Give a faulty RemoveHandler the time to return early; a correct one
    // cannot return before the gate opens, however long this is.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate->release = true;
    remover.join();
    sender.join();
    EXPECT_FALSE(gate->sawRemovalReturned.load()) << "RemoveHandler returned while the handler ran";
    EXPECT_EQ(gate->calls.load(), 1);
    gate.reset();  // safe now: the bus no longer refers to it
    Send(1002);
}

// Senders on several threads while handlers come and go and are destroyed
// right after removal: a call after removal would touch freed memory. Each
// round waits for sends that began after the add and after the removal, so
// the senders really run during every round however the threads are
// scheduled, and each registration is checked to get events while it lasts
// and none after.
TEST_F(EventBus, ConcurrentSendsAndRegistrationsAreSafe) {
    class Counter : public EventHandler {
    public:
        void onEvent(const Event&) override { ++count; }
        std::atomic<long> count{0};
    };
    constexpr int kSenders = 3;
    Counter permanent;
    Register(&permanent);
    std::atomic<bool> done{false};
    std::atomic<long> sent{0};  // sends completed
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t) {
        senders.emplace_back([&done, &sent]() {
            while (!done.load()) {
                Send(1001);
                ++sent;
            }
        });
    }
    // At most kSenders sends are under way when this is called, so one more
    // completed send than that began after the call.
    const auto waitForAFreshSend = [&sent]() {
        const long before = sent.load();
        testsupport::WaitUntil([&]() { return sent.load() > before + kSenders; });
    };
    bool registered = true;
    for (int round = 0; round < 300 && registered; ++round) {
        auto transient = std::make_unique<Counter>();
        registered = EventHouse::AddHandler(transient.get());
        if (!registered) break;
        waitForAFreshSend();
        registered = EventHouse::RemoveHandler(transient.get());
        const long seen = transient->count.load();
        waitForAFreshSend();
        EXPECT_GT(seen, 0) << "round " << round << ": a send after the add missed the handler";
        EXPECT_EQ(transient->count.load(), seen) << "round " << round << ": called after removal";
    }
    // On a loaded machine the senders may not have run yet: wait for one event.
    while (permanent.count.load() == 0) std::this_thread::yield();
    done = true;
    for (auto& t : senders) t.join();
    EXPECT_TRUE(registered) << "AddHandler or RemoveHandler failed";
    EXPECT_GT(permanent.count.load(), 0);
}

}  // namespace
