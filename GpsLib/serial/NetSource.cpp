/*
 * Splits a network device name into transport, host and port, and queues received bytes for a
 * reader that wants whole lines. Bytes enter through Append, straight into pending_ or, with
 * nmeaOnly, by way of line_, and leave through Take. The offsets keep their order, head_ up to
 * whole_ up to the size of pending_: bytes already taken, then whole lines, then the unfinished
 * tail.
 */
#include "serial/NetSource.h"

#include <algorithm>
#include <cstring>

namespace {

bool StartsWith(const char* text, const char* prefix, const char*& rest) {
    const std::size_t n = std::strlen(prefix);
    if (std::strncmp(text, prefix, n) != 0) return false;
    rest = text + n;
    return true;
}

bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

bool IsBracketedChar(char c) {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' ||
           c == '.' || c == '%' || (c >= 'g' && c <= 'z');  // a zone after '%' ("fe80::1%eth0")
}

// Reads the host at `text` up to ':' or the end; false when it holds a
// character no host name or address has. `bracketed` tells an IPv6 form.
bool ReadHost(const char*& text, std::string& host) {
    host.clear();
    if (*text == '[') {
        const char* close = std::strchr(text, ']');
        if (close == nullptr || close == text + 1) return false;
        for (const char* c = text + 1; c < close; ++c) {
            if (!IsBracketedChar(*c)) return false;
        }
        host.assign(text + 1, close);
        text = close + 1;
        return true;
    }
    const char* c = text;
    while (*c != '\0' && *c != ':') {
        if (!IsHostChar(*c)) return false;
        ++c;
    }
    host.assign(text, c);
    text = c;
    return true;
}

// Reads ":PORT" to the end of `text`.
bool ReadPort(const char* text, std::string& port) {
    if (*text != ':') return false;
    ++text;
    const std::size_t n = std::strlen(text);
    // Five digits at most keep the sum far from overflow. Leading zeros count towards the five but
    // not in the result: "00080" gives "80".
    if (n == 0 || n > 5) return false;
    long value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + (*c - '0');
    }
    if (value < 1 || value > 65535) return false;
    port = std::to_string(value);
    return true;
}

}  // namespace

bool ParseNetSourceName(const char* device, NetSourceName& out) {
    if (device == nullptr) return false;
    const char* rest = nullptr;
    if (StartsWith(device, "tcp://", rest)) {
        out.transport = NetTransport::Tcp;
    } else if (StartsWith(device, "udp://", rest)) {
        out.transport = NetTransport::Udp;
    } else if (StartsWith(device, "gpsd://", rest)) {
        out.transport = NetTransport::Gpsd;
    } else {
        return false;
    }
    if (!ReadHost(rest, out.host)) return false;
    if (out.transport == NetTransport::Udp) {
        if (out.host.empty()) out.host = "127.0.0.1";
    } else if (out.host.empty()) {
        return false;
    }
    if (out.transport == NetTransport::Gpsd && *rest == '\0') {
        out.port = "2947";
        return true;
    }
    return ReadPort(rest, out.port);
}

void CStreamLines::Append(const char* bytes, std::size_t count) {
    if (nmeaOnly_) {
        AppendNmeaOnly(bytes, count);
        return;
    }
    Compact();
    // Bytes beyond Room() are dropped without notice, so a caller that must keep them has to ask
    // Room() first.
    count = std::min(count, Room());
    const std::size_t before = pending_.size();
    pending_.append(bytes, count);
    // Only the new bytes are searched, from the back; without a line end among them whole_ stays
    // and they lengthen the tail.
    for (std::size_t i = pending_.size(); i > before; --i) {
        if (pending_[i - 1] == '\n') {
            whole_ = i;
            break;
        }
    }
}

void CStreamLines::Compact() {
    // With 100 bytes in pending_, 30 taken bytes stay in place and 50 are erased. Both offsets
    // then move back by the same amount.
    if (head_ == 0 || head_ < pending_.size() / 2) return;
    pending_.erase(0, head_);
    whole_ -= head_;
    head_ = 0;
}

void CStreamLines::AppendNmeaOnly(const char* bytes, std::size_t count) {
    Compact();
    for (std::size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (!lineTooLong_) {
            // A line of 512 bytes, its '\n' included, is still kept; one more byte marks it too
            // long, and the rest is skipped up to the '\n'.
            if (line_.size() >= kLongestLine) {
                lineTooLong_ = true;
                line_.clear();
            } else {
                line_ += c;
            }
        }
        if (c != '\n') continue;
        const bool sentence = !lineTooLong_ && (line_[0] == '$' || line_[0] == '!');
        // A sentence that does not fit is dropped whole, so pending_ never holds part of one here.
        if (sentence && line_.size() <= Room()) {
            pending_ += line_;
            whole_ = pending_.size();
        }
        line_.clear();
        lineTooLong_ = false;
    }
}

void CStreamLines::EndDatagram() {
    if (nmeaOnly_) {
        if (!line_.empty() || lineTooLong_) Append("\r\n", 2);
        return;
    }
    if (pending_.size() > whole_) {
        if (Room() >= 2) {
            pending_ += "\r\n";
        } else {
            pending_.resize(whole_);  // no room for the line end: the cut line would spoil the next
        }
        whole_ = pending_.size();
    }
}

std::size_t CStreamLines::Take(char* out, std::size_t size, bool withTail) {
    if (size == 0 || Empty()) return 0;
    const char* const data = pending_.data() + head_;
    const std::size_t whole = WholeBytes();
    std::size_t n = 0;
    if (whole <= size) {
        n = whole;
    } else {
        // The last line end within the first `size` bytes; `size` bytes of a
        // first line longer than a whole read.
        n = size;
        // With lines of 40 and 50 bytes, a size of 60 yields 40, and a size of 30 yields 30 bytes
        // of the first line.
        for (std::size_t i = size; i > 0; --i) {
            if (data[i - 1] == '\n') {
                n = i;
                break;
            }
        }
    }
    if (n == whole) {
        // Every whole line fits: the unfinished tail follows them when the
        // source paused after it, and goes alone once it fills a read.
        const std::size_t tail = Size() - whole;
        // With 40 whole bytes, a tail of 10 and a size of 45, withTail yields 45, otherwise 40.
        if (tail > 0 && (withTail || (n == 0 && tail >= size))) n = std::min(Size(), size);
    }
    if (n == 0) return 0;
    std::memcpy(out, data, n);
    head_ += n;
    // In that case head_ is 45 and whole_ still 40; without this step WholeBytes() would wrap
    // around.
    if (whole_ < head_) whole_ = head_;  // a piece of the tail went too
    if (head_ == pending_.size()) {
        pending_.clear();
        head_ = whole_ = 0;
    }
    return n;
}

void CStreamLines::DropTail() {
    pending_.resize(whole_);
    line_.clear();
    lineTooLong_ = false;
}

void CStreamLines::Clear() {
    pending_.clear();
    head_ = whole_ = 0;
    line_.clear();
    lineTooLong_ = false;
}
