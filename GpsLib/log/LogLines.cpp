/*
 * Cuts a file into pieces inside one read buffer and hands out pointers into it. Piece and Bytes
 * share Next, which looks for a LF and, when too few bytes are left to decide, moves them to the
 * front and reads more behind them. That move is why a piece holds only until the next call. The
 * position of the next NUL byte is carried along, so pieces that end before it need no search of
 * their own.
 */
#include "log/LogLines.h"

#include <climits>
#include <cstring>
#include <new>

CLogLines::~CLogLines() {
    delete[] buffer_;
}

bool CLogLines::Open(const char* path) {
    Close();
    if (buffer_ == nullptr) {
        buffer_ = new (std::nothrow) char[kBlock + 2]();
        if (buffer_ == nullptr) return false;
    }
    return file_.Open(path);
}

void CLogLines::Close() {
    file_.Close();
    pos_ = end_ = nul_ = 0;
    start_ = 0;
    ended_ = false;
    lent_ = nullptr;
    lentCount_ = 0;
}

int CLogLines::Piece(const char*& text) {
    return Next<false>(text);
}

int CLogLines::Bytes(const char*& text) {
    return Next<true>(text);
}

template <bool kEveryByte>
int CLogLines::Next(const char*& text) {
    // Comes before the search, because the bytes that Line overwrote behind its piece can be the
    // start of the next one.
    GiveBack();
    if (!file_.IsOpen()) return -1;
    std::size_t length;
    for (;;) {
        const std::size_t have = end_ - pos_;
        const std::size_t look = have < kMaxPiece ? have : kMaxPiece;
        const void* lf = std::memchr(buffer_ + pos_, '\n', look);
        if (lf != nullptr) {
            length = static_cast<std::size_t>(static_cast<const char*>(lf) - (buffer_ + pos_)) + 1;
            break;
        }
        if (have >= kMaxPiece) {
            length = kMaxPiece;
            break;
        }
        if (ended_) {
            if (have == 0) return -1;
            length = have;  // the last line, without a line end
            break;
        }
        // Less than a piece left: move it to the front and read behind it.
        if (pos_ != 0) {
            std::memmove(buffer_, buffer_ + pos_, have);
            start_ += static_cast<long long>(pos_);
            nul_ -= pos_;
            pos_ = 0;
            end_ = have;
        }
        const long got = file_.Read(buffer_ + end_, kBlock - end_);
        if (got > 0) {
            const std::size_t before = end_;
            end_ += static_cast<std::size_t>(got);
            // nul_ at the old end meant no NUL so far, so only the new bytes are searched.
            if (nul_ == before) nul_ = FindNul(before);
        } else if (got == 0) {
            ended_ = true;
        } else {
            // As fgets: the unfinished piece is lost, a later call reads on.
            start_ += static_cast<long long>(end_);
            pos_ = end_ = nul_ = 0;
            return -1;
        }
    }
    const std::size_t start = pos_;
    pos_ += length;
    text = buffer_ + start;
    if (nul_ >= pos_) return static_cast<int>(length);
    const std::size_t nul = nul_;
    nul_ = FindNul(pos_);
    // pos_ is already behind the whole piece, so Piece drops what follows the NUL: for A, B, NUL,
    // C, LF it returns 2 and consumes 5 bytes, while Bytes returns 5.
    if (kEveryByte) return static_cast<int>(length);
    // A NUL byte ends the line there: a piece whose first byte is NUL has length 0.
    return static_cast<int>(nul - start);
}

std::size_t CLogLines::FindNul(std::size_t from) const {
    const void* nul = std::memchr(buffer_ + from, '\0', end_ - from);
    return nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - buffer_) : end_;
}

long CLogLines::Position() const {
    if (!file_.IsOpen() || !file_.Seekable()) return -1L;
    // pos_ counts bytes as read, so a CR added by Line does not shift the position.
    const long long at = start_ + static_cast<long long>(pos_);
    return at <= LONG_MAX ? static_cast<long>(at) : -1L;
}
