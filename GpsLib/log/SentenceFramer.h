// Cuts a byte stream into NMEA sentences as a receiver sends them: the live
// receiver's listener (serial/NmeaListener.h) frames its port's chunks with
// it, and the replay frames a log's lines with it under the `longSentences`
// setting (records/NmeaSettings.h). Not installed.
//
// A sentence runs from its '$' to its line end (LF, kept with the CR before
// it). A '$' before the line end ends the sentence before it, which is handed
// on as it is, and starts the next one; so bytes before a '$' on a line
// (a receiver's binary protocol on the same port) and a doubled '$' cost
// nothing. A piece shorter than kMinSentence bytes is dropped as too short. A
// sentence that reaches the longest length without its line end is dropped
// as too long, and the bytes up to the next '$' with it. Bytes after a line
// end and before the next '$' belong to no sentence. The end of the bytes
// given ends nothing: an unfinished sentence waits for the next bytes, until
// Finish says the stream has ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class CSentenceFramer {
public:
    static constexpr int kMinSentence = 9;   // shorter pieces are dropped
    static constexpr int kMaxSentence = 82;  // NMEA-0183 limit, '$' and CR LF included
    static constexpr int kBufferSize = 201;  // the decoder may look 128 bytes past any start

    // What a Take or Finish call ended with.
    enum Step : std::uint8_t {
        kMore,      // every byte given was taken; no sentence ended
        kSentence,  // a sentence ended: Sentence() and Length() until the next call
        kTooShort,  // a piece under kMinSentence bytes was dropped
        kTooLong,   // a sentence reached the longest length without its line end and was dropped
    };

    CSentenceFramer() { std::memset(sentence_, 0, sizeof sentence_); }

    // The longest sentence, '$' and CR LF counted (at most kBufferSize - 1).
    void SetLongest(int longest) { longest_ = longest < kBufferSize ? longest : kBufferSize - 1; }

    // Takes bytes from data[at] on, up to `n`, until a sentence ends or is
    // dropped, and moves `at` past the bytes taken. Allocates nothing.
    Step Take(const char* data, std::size_t n, std::size_t& at) {
        if (ended_) Clear();
        while (at < n) {
            if (!inSentence_) {
                // After a line end and before the next '$': no sentence's bytes.
                const void* dollar = std::memchr(data + at, '$', n - at);
                if (dollar == nullptr) {
                    at = n;
                    return kMore;
                }
                at = static_cast<std::size_t>(static_cast<const char*>(dollar) - data) + 1;
                sentence_[0] = '$';
                length_ = 1;
                inSentence_ = true;
                continue;
            }
            if (length_ >= longest_) {
                // No line end within the longest length: skip to the next '$'.
                if (data[at] == '$') return End();
                ++at;
                Clear();
                return kTooLong;
            }
            // The bytes up to the line end, the next '$' or the longest
            // length, whichever comes first, in one copy.
            const std::size_t room = static_cast<std::size_t>(longest_ - length_);
            std::size_t span = n - at < room ? n - at : room;
            const void* lf = std::memchr(data + at, '\n', span);
            if (lf != nullptr)
                span = static_cast<std::size_t>(static_cast<const char*>(lf) - (data + at)) + 1;
            const void* dollar = std::memchr(data + at, '$', span);
            if (dollar != nullptr)
                span = static_cast<std::size_t>(static_cast<const char*>(dollar) - (data + at));
            std::memcpy(sentence_ + length_, data + at, span);
            length_ += static_cast<int>(span);
            at += span;
            // The next sentence begins before this one ended ('$' not taken), or the line ends.
            if (dollar != nullptr || lf != nullptr) return End();
        }
        return kMore;
    }

    // The bytes have ended: an unfinished sentence is handed on as it is (or
    // dropped when too short); kMore when there is none.
    Step Finish() {
        if (ended_) Clear();
        return inSentence_ ? End() : kMore;
    }

    // The sentence of the last kSentence, NUL-terminated, with zero bytes
    // behind it to the end of the buffer.
    const char* Sentence() const { return sentence_; }
    int Length() const { return length_; }

    // Forgets any unfinished sentence.
    void Clear() {
        // Only the bytes written are cleared: the rest of the buffer is zero already.
        std::memset(sentence_, 0, static_cast<std::size_t>(length_));
        length_ = 0;
        inSentence_ = false;
        ended_ = false;
    }

private:
    Step End() {
        ended_ = true;  // cleared by the next call, so the sentence stays readable until then
        return length_ < kMinSentence ? kTooShort : kSentence;
    }

    int longest_ = kMaxSentence;
    int length_ = 0;
    bool inSentence_ = false;  // a '$' has come and its line end not yet
    bool ended_ = false;       // the sentence ended by the last call is still in the buffer
    char sentence_[kBufferSize];
};
