#include "io/Progress.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#define TESK_ISATTY _isatty
#define TESK_FILENO _fileno
#else
#include <unistd.h>
#define TESK_ISATTY isatty
#define TESK_FILENO fileno
#endif

namespace teskgps {
namespace {

std::string Megabytes(std::uint64_t bytes) {
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6);
}

}  // namespace

Progress::Progress(std::string label, std::uint64_t total)
    : label_(std::move(label)),
      total_(total),
      active_(total >= kMinimumBytes && TESK_ISATTY(TESK_FILENO(stderr)) != 0),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

Progress::~Progress() {
    Finish();
}

void Progress::Update(std::uint64_t done) {
    if (!active_) return;
    // The first report is drawn at once (the line appears even for a read that
    // ends quickly), later ones at most five times a second.
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_ < std::chrono::milliseconds(200)) return;
    drawn_ = true;
    last_ = now;
    Draw(done);
}

void Progress::Draw(std::uint64_t done) {
    const double seconds = std::chrono::duration<double>(last_ - start_).count();
    const double rate = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;
    const unsigned percent = total_ ? static_cast<unsigned>(done * 100 / total_) : 0;
    // A progress line that cannot be shown is no failure of the command.
    static_cast<void>(
        std::fputs(fmt::format("\r{}: {} of {} ({}%), {}/s\x1b[K", label_, Megabytes(done), Megabytes(total_),
                               percent, Megabytes(static_cast<std::uint64_t>(rate)))
                       .c_str(),
                   stderr));
    static_cast<void>(std::fflush(stderr));
}

void Progress::Finish() {
    if (!active_) return;
    active_ = false;
    static_cast<void>(std::fputs("\r\x1b[K", stderr));
    static_cast<void>(std::fflush(stderr));
}

std::uint64_t RegularFileSize(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return 0;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace teskgps
