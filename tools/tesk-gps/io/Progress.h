// Progress of a long read on standard error: "bytes read of total, rate",
// redrawn in place a few times a second. Shown only for inputs of a few
// megabytes or more, and only while standard error is a terminal, so that
// pipelines and logs never see it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace teskgps {

class Progress {
public:
    // `label` names the work ("replay drive.nmea"); `total` is the input's
    // size in bytes (0 when unknown, e.g. a pipe: then nothing is shown).
    Progress(std::string label, std::uint64_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Inputs at least this large get a progress line.
    static constexpr std::uint64_t kMinimumBytes = std::uint64_t{4} * 1024 * 1024;

    bool active() const { return active_; }
    // Reports that `done` bytes have been read; cheap when nothing is drawn.
    void Update(std::uint64_t done);
    // Clears the line (also done by the destructor).
    void Finish();

private:
    void Draw(std::uint64_t done);

    std::string label_;
    std::uint64_t total_;
    bool active_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

// The size of a regular file in bytes, 0 for anything else.
std::uint64_t RegularFileSize(const std::string& path);

}  // namespace teskgps
