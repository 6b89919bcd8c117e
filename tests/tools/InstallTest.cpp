// What `cmake --install` puts beside the tool: the manual page and the bash
// completion, which must name every subcommand and every option the tool's own
// help lists (both are written by hand, so they are checked against it).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

const std::string kSource = TESK_GPS_SOURCE_DIR;

std::string Help(const std::vector<std::string>& args) {
    std::vector<std::string> all = {TESK_GPS_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    const auto r = testsupport::RunProgram(all);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// The subcommands the tool's help lists, in its order.
std::vector<std::string> Subcommands() {
    const std::string help = Help({"--help"});
    std::vector<std::string> names;
    std::istringstream in(help.substr(help.find("Subcommands:")));
    std::string line;
    std::getline(in, line);
    const std::regex row(R"(^  ([a-z-]+) .*)");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, row)) names.push_back(m[1]);
    }
    return names;
}

// The long options of one subcommand's help, and the words each option with a
// fixed set takes ({jsonl,text,...}).
struct Options {
    std::set<std::string> names;
    std::vector<std::pair<std::string, std::set<std::string>>> choices;
};
Options OptionsOf(const std::string& sub) {
    Options o;
    std::istringstream in(Help({sub, "--help"}));
    std::string line;
    const std::regex opt(R"(^  (?:-[a-z],)?(--[a-z-]+)(?: [A-Z]+(?::\{([^}]*)\})?)?.*)");
    std::smatch m;
    while (std::getline(in, line)) {
        if (!std::regex_match(line, m, opt)) continue;
        o.names.insert(m[1]);
        if (m[2].matched) {
            std::set<std::string> words;
            std::istringstream list(m[2]);
            std::string w;
            while (std::getline(list, w, ',')) words.insert(w);
            o.choices.emplace_back(m[1], words);
        }
    }
    return o;
}

// What the completion offers for the words typed so far (the last one being
// completed), run in a plain bash without the bash-completion package.
std::set<std::string> Complete(const std::string& script, const std::vector<std::string>& words) {
    std::string cmd = "source '" + script + "'; COMP_WORDS=(";
    for (const auto& w : words) cmd += "'" + w + "' ";
    cmd += "); COMP_CWORD=" + std::to_string(words.size() - 1) +
           "; _tesk_gps; printf '%s\\n' \"${COMPREPLY[@]}\"";
    const auto r = testsupport::RunProgram({"/bin/bash", "--norc", "--noprofile", "-c", cmd});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> out;
    for (const auto& l : testsupport::LinesWithoutEnds(r.out)) {
        if (!l.empty()) out.insert(l);
    }
    return out;
}

TEST(Install, ManualPageNamesEverySubcommandAndOption) {
    std::string page = testsupport::ReadFile(kSource + "/tools/tesk-gps/share/tesk-gps.1");
    ASSERT_FALSE(page.empty());
    page.erase(std::remove(page.begin(), page.end(), '\\'), page.end());  // "\-\-out" reads "--out"
    const auto subs = Subcommands();
    ASSERT_GE(subs.size(), 8u);
    for (const auto& sub : subs) {
        // Each subcommand has a paragraph: its tag after ".TP", up to the next ".TP".
        auto at = page.find(".TP\nfB" + sub + "fR");
        if (at == std::string::npos) at = page.find(".TP\nfB" + sub + " ");
        ASSERT_NE(at, std::string::npos) << sub << " has no paragraph in the manual page";
        const auto end = page.find(".TP", at + 3);
        const std::string paragraph = page.substr(at, end - at);
        if (sub == "help") continue;
        for (const auto& opt : OptionsOf(sub).names) {
            if (opt == "--help") continue;
            EXPECT_NE(paragraph.find(opt), std::string::npos)
                << sub << ' ' << opt << " is not in the manual page";
        }
    }
}

TEST(Install, BashCompletionOffersSubcommandsOptionsAndTheirWords) {
    const std::string script = kSource + "/tools/tesk-gps/share/tesk-gps.bash";
    const auto subs = Subcommands();
    EXPECT_EQ(Complete(script, {"tesk-gps", ""}), std::set<std::string>(subs.begin(), subs.end()));
    EXPECT_EQ(Complete(script, {"tesk-gps", "ma"}), std::set<std::string>{"make-drive"});
    EXPECT_EQ(Complete(script, {"tesk-gps", "--"}), (std::set<std::string>{"--help", "--version"}));
    for (const auto& sub : subs) {
        if (sub == "help") continue;
        const Options o = OptionsOf(sub);
        EXPECT_EQ(Complete(script, {"tesk-gps", sub, "--"}), o.names) << sub;
        // After an option that takes a word, further options do not confuse it.
        for (const auto& [opt, words] : o.choices) {
            EXPECT_EQ(Complete(script, {"tesk-gps", sub, "--filter", opt, ""}), words) << sub << ' ' << opt;
        }
    }
}

TEST(Install, InstalledTreeHasTheToolItsManualPageAndCompletion) {
    testsupport::TempDir dir;
    const std::string prefix = dir.file("prefix");
    const auto r =
        testsupport::RunProgram({TESK_GPS_CMAKE, "--install", TESK_GPS_BINARY_DIR, "--prefix", prefix});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    struct stat st {};
    ASSERT_EQ(::stat((prefix + "/bin/tesk-gps").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(testsupport::ReadFile(prefix + "/share/man/man1/tesk-gps.1"),
              testsupport::ReadFile(kSource + "/tools/tesk-gps/share/tesk-gps.1"));
    EXPECT_EQ(testsupport::ReadFile(prefix + "/share/bash-completion/completions/tesk-gps"),
              testsupport::ReadFile(kSource + "/tools/tesk-gps/share/tesk-gps.bash"));
    const auto v = testsupport::RunProgram({prefix + "/bin/tesk-gps", "--version"});
    EXPECT_EQ(v.exitCode, 0) << v.err;
    EXPECT_NE(v.out.find("tesk-gps"), std::string::npos);
}

}  // namespace
