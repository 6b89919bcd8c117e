// Standard input copied once to a temporary file (StdinSpool_posix.cpp,
// StdinSpool_win32.cpp).
#pragma once

#include <string>

namespace teskgps {

// Standard input copied once to a temporary file, for a reader that opens its
// input by path or reads it twice. The file is made with mkstemp (mode 0600)
// in $TMPDIR or /tmp and removed when the spool goes or a stop signal ends
// the program; one that a killed run left behind is removed by the next spool.
class StdinSpool {
public:
    StdinSpool() = default;
    ~StdinSpool();
    StdinSpool(const StdinSpool&) = delete;
    StdinSpool& operator=(const StdinSpool&) = delete;

    // Reads standard input to its end into the file. False, with one line in
    // `error`, when the file cannot be made or written or the read fails.
    bool Spool(std::string& error);
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int slot_ = -1;
};

}  // namespace teskgps
