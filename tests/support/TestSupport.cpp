/*
 * Builds NMEA sentences, finds and reads recorded logs, splits text into lines and provides
 * scratch folders. The corpus functions all start from CorpusDir, whose empty result passes
 * through them as an empty path, text or list, so a test can detect an absent corpus without
 * handling an error.
 */
#include "support/TestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace testsupport {

std::string NmeaChecksum(const std::string& body) {
    unsigned char sum = 0;
    for (unsigned char c : body) sum ^= c;
    static const char* hex = "0123456789ABCDEF";
    // High digit first: for the body "GP", 0x47 ^ 0x50 is 0x17, which gives "17".
    return std::string{hex[sum >> 4], hex[sum & 0x0F]};
}

std::string NmeaSentence(const std::string& body) {
    return "$" + body + "*" + NmeaChecksum(body) + "\r\n";
}

std::string CorpusDir() {
    const char* env = std::getenv("TESK_GPS_CORPUS_DIR");
    // A variable that is set but empty counts as unset, and the compiled-in folder is used.
    std::string dir = env && *env ? env : TESK_GPS_CORPUS_DIR;
    std::error_code ec;
    return std::filesystem::is_directory(dir, ec) ? dir : std::string();
}

std::vector<std::string> CorpusLogs() {
    std::vector<std::string> out;
    const std::string dir = CorpusDir();
    if (dir.empty()) return out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/gpsd", ec)) {
        if (entry.path().extension() == ".log") out.push_back(entry.path().string());
    }
    // Directory iteration has no defined order; sorting makes runs repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

std::string CorpusLogPath(const std::string& name) {
    const std::string dir = CorpusDir();
    return dir.empty() ? std::string() : dir + "/gpsd/" + name;
}

std::string CorpusLogText(const std::string& name) {
    const std::string path = CorpusLogPath(name);
    return path.empty() ? std::string() : ReadFile(path);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // Pointing at the last character makes the code below take the rest: in "a\nb" the second
        // line starts at 2, end becomes 2, and "b" is added before the loop stops at 3.
        if (end == std::string::npos) end = text.size() - 1;
        out.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    return out;
}

std::vector<std::string> LinesWithoutEnds(const std::string& text) {
    std::vector<std::string> out = Lines(text);
    for (std::string& line : out) {
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    return out;
}

nlohmann::json ParseJson(const std::string& text) {
    return nlohmann::json::parse(text);
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened gives an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TempDir::TempDir() {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate = base / ("tesk-gps-test-" + std::to_string(rd()));
        std::error_code ec;
        // True only if this call made the folder, so a name already taken leads to another number.
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate.string();
            break;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

}  // namespace testsupport
