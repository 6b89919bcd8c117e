// The replay's lines, cut in the read buffer itself.
//
// The file is read in blocks of 64 KiB into one buffer; each line is found
// there with memchr and handed out as a pointer into the buffer, so a line is
// neither copied nor cleared. A piece is what one fgets call with a 255-byte
// buffer would give: the bytes up to and including the next LF, at most 254
// of them (a longer line comes in several pieces), and the rest of the file
// when it ends without a LF.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/FileReader.h"

class CLogLines {
public:
    // The longest piece.
    static constexpr int kMaxPiece = 254;

    CLogLines() = default;
    ~CLogLines();
    CLogLines(const CLogLines&) = delete;
    CLogLines& operator=(const CLogLines&) = delete;

    // Starts reading `path` from its first byte (an open file is closed
    // first). False when it cannot be opened; nothing is open then.
    bool Open(const char* path);
    void Close();
    bool IsOpen() const { return file_.IsOpen(); }

    // The next piece at `text`: its length up to its first NUL byte (0 for a
    // piece that starts with one), or -1 at the end of the file or on a read
    // error (what was read of an unfinished piece is then lost). The bytes
    // from `text` on stay as read until the next call.
    int Piece(const char*& text);

    // The next piece with every byte as read, NUL bytes too: its length, or
    // -1 as Piece. The bytes stay as read until the next call. The replay's
    // framing (SentenceFramer.h) reads its bytes this way.
    int Bytes(const char*& text);

    // The next piece as the decoder takes it: as Piece, and when it ends in a
    // bare LF (and is longer than two bytes) the LF made CR LF; NUL-terminated
    // behind its length. Valid until the next call.
    int Line(const char*& text) {
        GiveBack();
        // A whole line in the buffer with no NUL byte in it: the common
        // case, taken here; every other one by Piece.
        if (file_.IsOpen()) {
            const std::size_t have = end_ - pos_;
            const void* lf = std::memchr(buffer_ + pos_, '\n', have < kMaxPiece ? have : kMaxPiece);
            if (lf != nullptr) {
                char* const line = buffer_ + pos_;
                const auto n = static_cast<int>(static_cast<const char*>(lf) - line) + 1;
                if (nul_ >= pos_ + static_cast<std::size_t>(n)) {
                    pos_ += static_cast<std::size_t>(n);
                    text = line;
                    return Terminate(line, n);
                }
            }
        }
        const int n = Piece(text);
        if (n < 0) return n;
        return Terminate(buffer_ + (text - buffer_), n);
    }

    // Bytes of the file consumed by the pieces so far; -1 when none is open
    // or the file has no positions (a pipe).
    long Position() const;

private:
    // The buffer: a block, and room for the two bytes Line writes behind a
    // piece that ends the data.
    static constexpr std::size_t kBlock = 1 << 16;

    void GiveBack() {
        for (int i = 0; i < lentCount_; ++i) lent_[i] = lentBytes_[i];
        lentCount_ = 0;
    }
    // Line's end of the piece of `n` bytes at `line`: CR LF for a bare LF,
    // and the NUL; returns its length.
    int Terminate(char* line, int n) {
        // The bytes behind a piece not cut at a NUL belong to the next piece (or
        // lie behind the data): lent for the terminator, given back by the next call.
        lent_ = line + n;
        lentBytes_[0] = line[n];
        if (n > 2 && line[n - 1] == '\n' && line[n - 2] != '\r') {
            // A bare LF becomes CR LF, as in the log format the decoder expects.
            lentBytes_[1] = line[n + 1];
            lentCount_ = 2;
            line[n - 1] = '\r';
            line[n] = '\n';
            line[n + 1] = '\0';
            return n + 1;
        }
        // Behind a piece cut at a NUL this is that NUL (lent and given back unchanged).
        lentCount_ = 1;
        line[n] = '\0';
        return n;
    }
    // Piece (false) and Bytes (true).
    template <bool kEveryByte>
    int Next(const char*& text);
    // The first NUL byte from `from` to end_, or end_.
    std::size_t FindNul(std::size_t from) const;

    platform::FileReader file_;
    char* buffer_ = nullptr;  // kBlock + 2 bytes, made by the first Open
    std::size_t pos_ = 0;     // first byte not handed out
    std::size_t end_ = 0;     // end of the bytes read
    long long start_ = 0;     // offset in the file of buffer_[0]
    bool ended_ = false;      // the file gave its end: no more reads
    // The first NUL byte at or after pos_, end_ when there is none: searched
    // once per block, not once per piece.
    std::size_t nul_ = 0;
    // Bytes behind the last line that Line overwrote, put back by the next call.
    char* lent_ = nullptr;
    char lentBytes_[2] = {0, 0};
    int lentCount_ = 0;
};
