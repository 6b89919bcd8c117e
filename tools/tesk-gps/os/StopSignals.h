// The signals that ask tesk-gps to stop: one list for the whole tool, the
// one handler that takes them as a request to stop, and the one way to start
// threads that never take them.
//
// Which signals of the list a command takes as a stop is a column of it:
//
//   signal    kServer (serve)     kCommand (replay, simulate,     kStream (live)
//                                 an output's temporary file)
//   SIGINT    stop                stop                            stop
//   SIGTERM   stop                stop                            stop
//   SIGHUP    left alone          stop                            stop
//   SIGPIPE   ignored             left alone                      stop
//
// SIGPIPE is a stop only for live, whose output is a stream somebody follows:
// a reader that goes away (| head) ends the run as Ctrl-C does, with the log
// whole. serve ignores it: a client gone in the middle of a send is no reason
// to stop, the send fails (EPIPE) and the client is dropped. The other
// commands check every write of their output and leave the signal alone.
// serve leaves SIGHUP alone: it ends the server at once, as the system does.
//
// On Windows the C runtime's SIGINT (Ctrl-C) and SIGTERM are the list.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace teskgps {

enum class StopSet { kServer, kCommand, kStream };

// Whether a system call that a stop signal interrupts goes on (SA_RESTART)
// or fails with EINTR, for a thread blocked in a write to be freed.
enum class Restart { kNo, kYes };

// Runs `run` with every signal of the list blocked in this thread, so that
// the threads it starts inherit the mask and never take a stop: a stop always
// reaches the thread that waits for it. Windows: runs `run` (the console's
// control handler has a thread of its own).
void WithStopsBlocked(const std::function<void()>& run);

#if !defined(_WIN32)
// The signals `set` takes as a stop, in the list's order.
struct SignalList {
    int signals[4];
    int count;
    const int* begin() const { return signals; }
    const int* end() const { return signals + count; }
};
SignalList StopSignalsOf(StopSet set);

// Handlers put on the stop signals of a set, and what was there before put
// back. One object per handler; the only place the tool calls sigaction.
class SignalHandlers {
public:
    SignalHandlers() = default;
    ~SignalHandlers() { Restore(); }
    SignalHandlers(const SignalHandlers&) = delete;
    SignalHandlers& operator=(const SignalHandlers&) = delete;

    enum class Take {
        kAlways,     // whatever the signal did
        kIfDefault,  // only a signal with its default action: one the caller
                     // ignores (nohup) or handles itself is left alone
    };
    // `handler` for each signal of `set` that this object does not hold yet.
    void Catch(StopSet set, void (*handler)(int), Restart restart, Take take);
    // SIG_IGN for `signal`, unless this object holds it already.
    void Ignore(int signal);
    // Every signal held gets its previous handling back.
    void Restore();

private:
    bool Holds(int signal) const;
    void Put(int signal, void (*handler)(int), int flags);

    struct Held {
        int signal;
        struct sigaction previous;
    };
    Held held_[4] = {};
    int count_ = 0;
};
#endif

// The stop signals of `set` caught as a request to stop, by one object at a
// time, until it goes (the previous handling is then restored). The signal
// that came is kept (Requested) and, on POSIX, a byte is written to a pipe a
// poll loop may wait on (Descriptor, Wait).
class StopSignals {
public:
    StopSignals(StopSet set, Restart restart);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // False, with one line in `error`, when the pipe could not be made (a
    // stop is then still noticed by Requested and SleepUntil).
    bool Ready(std::string& error) const;

    // True once one of them came.
    static bool Requested();
    // Sleeps until `when`, or less when one of them comes (noticed within
    // a tenth of a second); false when stopped.
    static bool SleepUntil(std::chrono::steady_clock::time_point when);

#if !defined(_WIN32)
    // Readable once a stop came or Wake was called; -1 without a pipe.
    static int Descriptor();
    // Wakes a Wait from any thread without a stop.
    static void Wake();
    // Sleeps until a stop comes, Wake is called or `timeout` passes
    // (negative: no limit). Returns the number of the signal that came, or 0.
    static int Wait(std::chrono::steady_clock::duration timeout);
#endif

private:
    std::string error_;
#if !defined(_WIN32)
    SignalHandlers handlers_;
#endif
};

}  // namespace teskgps
