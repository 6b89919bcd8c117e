// The developer guide names files, folders, classes, functions and options in
// backticks. Each name must exist in the source tree, so a rename that forgets
// the guide fails here instead of sending the next reader to code that is gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = TESK_GPS_SOURCE_DIR;

// The folders whose files may be named by the guide, and whose code (not the
// other documents) holds the identifiers it names.
const char* const kTrees[] = {"GpsLib",  "tools",    "tests", "bench", "fuzz",
                              "scripts", "examples", "cmake", "docs"};

struct SourceTree {
    std::set<std::string> paths;  // every file and folder, relative to the root, '/' separated
    std::string text;             // the text of every source file, one after the other
};

bool IsSourceText(const fs::path& path) {
    static const std::set<std::string> kExtensions = {".cpp", ".h",    ".cmake", ".txt",     ".sh",
                                                      ".py",  ".json", ".dict",  ".options", ".md"};
    return kExtensions.count(path.extension().string()) != 0;
}

const SourceTree& Tree() {
    static const SourceTree tree = [] {
        SourceTree t;
        for (const char* top : kTrees) {
            if (!fs::exists(kSource / top)) continue;
            t.paths.insert(top);
            for (const auto& entry : fs::recursive_directory_iterator(kSource / top)) {
                const std::string relative = fs::relative(entry.path(), kSource).generic_string();
                if (relative.rfind("tests/data/", 0) == 0) continue;
                t.paths.insert(relative);
                // This file names, on purpose, names that are gone.
                if (entry.is_regular_file() && IsSourceText(entry.path()) &&
                    relative != "tests/tools/DeveloperGuideTest.cpp") {
                    t.text += testsupport::ReadFile(entry.path().string());
                    t.text += '\n';
                }
            }
        }
        for (const char* file :
             {"CMakeLists.txt", "CMakePresets.json", ".clang-tidy", ".clang-format", "README.md"}) {
            if (fs::exists(kSource / file)) t.paths.insert(file);
        }
        t.text += testsupport::ReadFile((kSource / "CMakePresets.json").string());
        return t;
    }();
    return tree;
}

// A path names an existing file or folder when it is one relative to the root,
// or the end of one ("serial/ComReader.cpp", "Formats.cpp", "commands/"). A
// name that starts with '_' is the end of a file name ("_posix.cpp").
bool PathExists(std::string name) {
    while (!name.empty() && name.back() == '/') name.pop_back();
    const auto& paths = Tree().paths;
    if (paths.count(name) != 0) return true;
    const bool suffix = name[0] == '_';
    for (const auto& path : paths) {
        if (path.size() > name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0 &&
            (suffix || path[path.size() - name.size() - 1] == '/')) {
            return true;
        }
    }
    return false;
}

bool WordInSource(const std::string& word) {
    const std::string& text = Tree().text;
    const auto isWordChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool startsWord = at == 0 || !isWordChar(text[at - 1]);
        const std::size_t end = at + word.size();
        const bool endsWord = end == text.size() || !isWordChar(text[end]);
        if (startsWord && endsWord) return true;
    }
    return false;
}

// Why `name` (the text between two backticks) names nothing, or "" when it
// does. Text with a space (a command line, a phrase) is not a name.
std::string Missing(const std::string& name) {
    static const std::regex kPath(R"(^[A-Za-z0-9_.\-/]+(/|\.[A-Za-z0-9]+)$)");
    static const std::regex kIdentifier(R"(^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_~][A-Za-z0-9_]*)*(\(\))?$)");
    static const std::regex kOption(R"(^--[a-z][a-z0-9-]*$)");
    static const std::regex kFileName(R"(^[A-Za-z0-9_\-]+\.(cpp|h|md|sh|py|cmake|json|txt|dict|options)$)");
    if (name.find(' ') != std::string::npos) return "";
    if (name.find('/') != std::string::npos || std::regex_match(name, kFileName)) {
        if (!std::regex_match(name, kPath)) return "";
        return PathExists(name) ? "" : "no file or folder " + name;
    }
    if (std::regex_match(name, kOption)) {
        return WordInSource(name.substr(2)) ? "" : "no option " + name + " in the sources";
    }
    if (std::regex_match(name, kIdentifier)) {
        std::string rest = name;
        if (rest.size() > 2 && rest.compare(rest.size() - 2, 2, "()") == 0) rest.resize(rest.size() - 2);
        for (std::size_t at = 0; at <= rest.size();) {
            const std::size_t next = rest.find("::", at);
            const std::string part =
                rest.substr(at, next == std::string::npos ? std::string::npos : next - at);
            if (!WordInSource(part)) return "no " + part + " in the sources (from " + name + ")";
            if (next == std::string::npos) break;
            at = next + 2;
        }
    }
    return "";
}

std::vector<std::string> BacktickedNames(const std::string& text) {
    std::vector<std::string> names;
    bool inBlock = false;
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        const std::string line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (line.rfind("```", 0) == 0) {
            inBlock = !inBlock;
            continue;
        }
        if (inBlock) continue;
        for (std::size_t open = line.find('`'); open != std::string::npos;) {
            const std::size_t close = line.find('`', open + 1);
            if (close == std::string::npos) break;
            names.push_back(line.substr(open + 1, close - open - 1));
            open = line.find('`', close + 1);
        }
    }
    return names;
}

}  // namespace

TEST(DeveloperGuide, EveryNameInBackticksExistsInTheSources) {
    const std::string guide = testsupport::ReadFile((kSource / "docs/DEVELOPING.md").string());
    ASSERT_FALSE(guide.empty()) << "docs/DEVELOPING.md is missing";
    const std::vector<std::string> names = BacktickedNames(guide);
    EXPECT_GT(names.size(), 20u) << "the guide names almost nothing in backticks: is it the right file?";
    for (const std::string& name : names) {
        EXPECT_EQ(Missing(name), "") << "docs/DEVELOPING.md names `" << name << "`";
    }
}

// The check itself: names that exist pass, names that were renamed away fail.
TEST(DeveloperGuide, TheCheckTellsNamesThatAreGone) {
    struct Case {
        const char* name;
        bool exists;
    };
    const Case cases[] = {
        {"GpsLib/nmea/", true},
        {"nmea/NmeaParser.h", true},
        {"NmeaParser.h", true},
        {"CNmeaParser::ParseGGA", true},
        {"CNmeaParser", true},
        {"--filter", true},
        {"cmake --workflow --preset dev", true},  // a command line, not a name
        {"CheckedGPSentence", false},
        {"CNmeaParser::WalkToClosingField", false},
        {"GpsLib/nmea/NoSuchFile.cpp", false},
        {"NoSuchHeader.h", false},
        {"_posix.cpp", true},
        {"_beos.cpp", false},
        {"--no-such-option-anywhere", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Missing(c.name).empty(), c.exists) << c.name << ": " << Missing(c.name);
    }
}
