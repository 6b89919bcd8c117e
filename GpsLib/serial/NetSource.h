// Network sources of NMEA sentences, named like devices:
//
//   tcp://HOST:PORT     connect to HOST and read the NMEA stream it sends
//                       (a marine multiplexer, a phone app, `socat`)
//   udp://[ADDR]:PORT   receive NMEA datagrams on the local address ADDR;
//                       no ADDR means 127.0.0.1 (this machine only), and
//                       0.0.0.0 hears every network
//   gpsd://HOST[:PORT]  connect to gpsd (port 2947 by default), ask it for
//                       the raw NMEA of its receivers and read that
//
// HOST and ADDR are a host name, an IPv4 address, or an IPv6 address in
// brackets ("[::1]"); PORT is 1 to 65535. Opening resolves the name and, for
// tcp and gpsd, connects, waiting at most 5 s for each address of the name;
// it fails when the name is not of these forms, does not resolve, or nobody
// answers, and errno then holds the reason of the last attempt (the serial
// settings are not used). A udp source binds its port alone: while it is
// open no other socket of this machine can bind it, and a port already bound
// elsewhere makes it fail (EADDRINUSE). Once open, a peer that goes away is connected again by the
// port's reads (serial/SourceReopen.h).
//
// This file holds what every platform shares: the names, and the queue that
// turns received bytes into whole lines for the reader. The sockets are in
// NetPort_posix.cpp.
#pragma once

#include <cstddef>
#include <string>

enum class NetTransport { Tcp, Udp, Gpsd };

struct NetSourceName {
    NetTransport transport = NetTransport::Tcp;
    std::string host;  // without brackets; for udp the local address
    std::string port;  // decimal, 1..65535
};

// Reads a name of the forms above into `out`; false (out unspecified) for
// anything else: another scheme, a missing or empty host (tcp, gpsd), a
// missing port (tcp, udp), a port out of range, characters that belong in no
// host name, or anything after the port.
bool ParseNetSourceName(const char* device, NetSourceName& out);

// Bytes received from a network source, handed to the reader in whole lines,
// so that a sentence is never cut at the end of a chunk (on a serial line the
// pause between a receiver's bursts does that; a network peer sends in pieces
// of any size).
//
// With `nmeaOnly` (a gpsd source) only lines that begin with '$' or '!' are
// kept: gpsd also sends its JSON reports (VERSION, DEVICES, WATCH) on the
// same connection, and they are not NMEA. Lines longer than kLongestLine are
// dropped there.
class CStreamLines {
public:
    // At most this many bytes wait for the reader; a source that sends more
    // before the reader takes them is read later (a stream socket) or loses
    // the newest bytes (datagrams).
    static constexpr std::size_t kCapacity = 1 << 16;
    static constexpr std::size_t kLongestLine = 512;  // nmeaOnly: longer lines are no sentence

    explicit CStreamLines(bool nmeaOnly) : nmeaOnly_(nmeaOnly) {}

    // Received bytes.
    void Append(const char* bytes, std::size_t count);
    // The end of a datagram ends its last line: a CR LF is added when the
    // datagram did not end with a line end.
    void EndDatagram();
    // Bytes that may still be appended before the capacity is reached.
    std::size_t Room() const { return Size() >= kCapacity ? 0 : kCapacity - Size(); }
    // The bytes of whole lines waiting (a line end included).
    std::size_t WholeBytes() const { return whole_ - head_; }
    bool Empty() const { return Size() == 0; }
    // Every byte waiting, the unfinished tail included.
    std::size_t Size() const { return pending_.size() - head_; }

    // Moves up to `size` bytes to `out` and returns how many: as many whole
    // lines as fit; when not even the first line fits, `size` bytes of it.
    // The unfinished tail of the stream (not nmeaOnly) follows the whole
    // lines when `withTail` is set (the source has paused after it), and goes
    // alone, `size` bytes at a time, once it has grown that long.
    std::size_t Take(char* out, std::size_t size, bool withTail);
    // Forgets the unfinished line (the connection it came on is gone, and
    // the next one's first bytes would spoil it); whole lines stay.
    void DropTail();
    // Forgets everything.
    void Clear();

private:
    void AppendNmeaOnly(const char* bytes, std::size_t count);
    // Lets go of the bytes taken, once they are at least half of pending_:
    // each byte is moved at most once on average, however small the reads.
    void Compact();

    bool nmeaOnly_;
    std::string pending_;       // bytes taken (before head_), then those for the reader: whole lines,
                                // then (not nmeaOnly) the tail
    std::size_t head_ = 0;      // the first byte of pending_ not yet taken
    std::size_t whole_ = 0;     // the end of pending_'s last line end (head_ when there is none)
    std::string line_;          // nmeaOnly: the line being received
    bool lineTooLong_ = false;  // nmeaOnly: the current line is being skipped
};
