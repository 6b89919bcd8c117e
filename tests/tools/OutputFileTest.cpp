// Every subcommand that writes a file with --out, against the outputs that
// used to be damaged: a device node, a FIFO, a symbolic link, the input
// itself, a full device, a read-only folder, a file with its own permission
// bits, and a run stopped midway by a signal. Nothing may be damaged: a device
// or FIFO stays what it is, a link stays a link, the input and an old output
// stay whole on every failure, and no temporary file is left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using testsupport::Process;
using testsupport::ProcessOptions;
using testsupport::ReadFile;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::TempDir;

const std::string kTool = TESK_GPS_TOOL;

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The first `lines` lines of the bundled drive: a few epochs with fixes and
// complete satellite reports.
std::string ShortLog(std::size_t lines) {
    const std::string log = ReadFile(std::string(TESK_GPS_SOURCE_DIR) + "/examples/drive.nmea");
    std::size_t end = 0;
    for (std::size_t i = 0; i < lines && end != std::string::npos; ++i) end = log.find('\n', end + 1);
    return log.substr(0, end == std::string::npos ? log.size() : end + 1);
}

const char kRoute[] =
    "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><type>street</type><trkseg>\n"
    "<trkpt lat=\"48.1372\" lon=\"11.5755\"/><trkpt lat=\"48.1380\" lon=\"11.5755\"/>\n"
    "</trkseg></trk></gpx>\n";

const char kSamples[] =
    "# longitude,latitude,speed,course,lonDegPerMetre,latDegPerMetre,valid\n"
    "11.5755,48.1372,40,0,1.35e-5,9e-6,1\n11.5755,48.1373,40,0,1.35e-5,9e-6,1\n";

// Names in a folder, without "." and "..".
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A tool started in the background with, on standard input, `input`
// (nothing when empty); its standard output and error to `out` and `err`
// (thrown away when empty); with `tmpdir` as its TMPDIR when not empty.
// Killed when the test leaves it running.
class Background {
public:
    explicit Background(const std::vector<std::string>& args, const std::string& input = std::string(),
                        const std::string& tmpdir = std::string(), const std::string& out = std::string(),
                        const std::string& err = std::string()) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            const int in = input.empty() ? null : ::open(input.c_str(), O_RDONLY);
            ::dup2(in, 0);
            ::dup2(out.empty() ? null : ::open(out.c_str(), O_WRONLY), 1);
            ::dup2(err.empty() ? null : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);  // as a shell may ignore them
            if (!tmpdir.empty()) ::setenv("TMPDIR", tmpdir.c_str(), 1);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Background() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }
    // The wait status of the ended program.
    int Wait() {
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) pid_ = -1;
        return status;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// A memory device (major 1) named `name` in `dir`, of the test's own when it
// runs as root, who may replace the system's nodes: a tool with the fault
// under test must not damage /dev. Otherwise (or without the right to make
// nodes) the system's `fallback`, which nobody else may replace.
std::string Device(const TempDir& dir, const std::string& name, unsigned minor, const std::string& fallback) {
    const std::string path = dir.file(name);
    if (::geteuid() == 0 && ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0) return path;
    return fallback;
}

// One subcommand that writes: its arguments before --out, with "@IN@" for the
// input file the fixture makes.
struct Writer {
    const char* legend;
    const char* input;  // log, route or samples
    std::vector<std::string> args;
};

void PrintTo(const Writer& w, std::ostream* os) {
    *os << w.legend;
}

const Writer kWriters[] = {
    {"parse", "log", {"parse", "@IN@"}},
    {"replay", "log", {"replay", "@IN@", "--format", "gpx"}},
    {"filter", "samples", {"filter", "@IN@"}},
    {"simulate",
     "route",
     {"simulate", "@IN@", "--speed", "50", "--format", "nmea", "--start", "2024-05-01T12:00:00Z"}},
    {"plot", "log", {"plot", "@IN@", "--filter"}},
    {"sky", "log", {"sky", "@IN@"}},
    {"make-drive", "route", {"make-drive", "@IN@", "--tunnel-seconds", "0", "--stop-seconds", "2"}},
};

class OutputFileTest : public ::testing::TestWithParam<Writer> {
protected:
    void SetUp() override {
        input_ = dir_.file(std::string("input.") + GetParam().input);
        const std::string kind = GetParam().input;
        WriteFile(input_, kind == "log" ? ShortLog(40) : kind == "route" ? std::string(kRoute) : kSamples);
        inputText_ = ReadFile(input_);
    }

    // What the command writes to standard output.
    std::string Expected() const {
        const RunResult r = Run("-");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_FALSE(r.out.empty());
        return r.out;
    }

    std::vector<std::string> Args(const std::string& out) const {
        std::vector<std::string> args{kTool};
        for (const std::string& a : GetParam().args) args.push_back(a == "@IN@" ? input_ : a);
        args.push_back("--out");
        args.push_back(out);
        return args;
    }

    RunResult Run(const std::string& out) const { return RunProgram(Args(out)); }

    // One line on standard error holding `text`.
    static void ExpectOneLine(const RunResult& r, const std::string& text) {
        EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }

    TempDir dir_;
    std::string input_;
    std::string inputText_;
};

TEST_P(OutputFileTest, NewFileGetsTheOutputAndNothingElseRemains) {
    const RunResult r = Run(dir_.file("new.out"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(dir_.file("new.out")), Expected());
    EXPECT_EQ(Entries(dir_.path()),
              (std::vector<std::string>{std::string("input.") + GetParam().input, "new.out"}));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st;
    ASSERT_EQ(::stat(dir_.file("new.out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask) << "a new file is made as any other program would make it";
}

TEST_P(OutputFileTest, ReplacedFileKeepsItsPermissionBits) {
    const std::string out = dir_.file("old.out");
    WriteFile(out, "old content\n");
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    const RunResult r = Run(out);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(out), Expected());
    struct stat st;
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(dir_.path()).size(), 2u) << "no temporary file remains";
}

TEST_P(OutputFileTest, DeviceNodeIsWrittenInPlace) {
    const std::string device = Device(dir_, "null", 3, "/dev/null");
    const RunResult r = Run(device);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    struct stat st;
    ASSERT_EQ(::stat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << device << " must stay a device";
}

TEST_P(OutputFileTest, FifoIsWrittenInPlace) {
    const std::string fifo = dir_.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened for reading first (without waiting for a writer), so the tool's
    // open for writing never waits either.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    Background tool(Args(fifo));
    // Until the tool opens its end, poll does not report the FIFO ready
    // (there was no writer yet to hang up).
    std::string got;
    char buffer[65536];
    bool writerSeen = false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 30000), 0) << "the tool wrote nothing within 30 s";
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            writerSeen = true;
            got.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 && writerSeen) {
            break;  // the tool closed its end
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            FAIL() << std::strerror(errno);
        }
    }
    ::close(fd);
    const int status = tool.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(got, Expected());
    struct stat st;
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO must stay a FIFO";
}

// /dev/stdout is a link to a pipe here, which only the system can follow.
TEST_P(OutputFileTest, DevStdoutOnAPipeIsWrittenInPlace) {
    const RunResult r = Run("/dev/stdout");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, Expected());
}

TEST_P(OutputFileTest, SymbolicLinkStaysAndItsTargetGetsTheOutput) {
    ASSERT_EQ(::mkdir(dir_.file("elsewhere").c_str(), 0755), 0);
    WriteFile(dir_.file("elsewhere/target.out"), "old content\n");
    ASSERT_EQ(::symlink("elsewhere/target.out", dir_.file("link.out").c_str()), 0);
    const RunResult r = Run(dir_.file("link.out"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    struct stat st;
    ASSERT_EQ(::lstat(dir_.file("link.out").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link must stay a link";
    EXPECT_EQ(ReadFile(dir_.file("elsewhere/target.out")), Expected());
    EXPECT_EQ(Entries(dir_.file("elsewhere")), std::vector<std::string>{"target.out"});
}

TEST_P(OutputFileTest, TheInputItselfIsRefusedAndStaysWhole) {
    ASSERT_EQ(::symlink(input_.c_str(), dir_.file("link-to-input").c_str()), 0);
    ASSERT_EQ(::link(input_.c_str(), dir_.file("hard-link-to-input").c_str()), 0);
    for (const std::string& out : {input_, dir_.file("link-to-input"), dir_.file("hard-link-to-input")}) {
        SCOPED_TRACE(out);
        const RunResult r = Run(out);
        EXPECT_EQ(r.exitCode, 2);
        ExpectOneLine(r, "it is the input file");
        EXPECT_EQ(ReadFile(input_), inputText_);
    }
    EXPECT_EQ(Entries(dir_.path()).size(), 3u) << "no temporary file remains";
}

TEST_P(OutputFileTest, FullDeviceFailsNamingTheReason) {
    const std::string device = Device(dir_, "full", 7, "/dev/full");
    const RunResult r = Run(device);
    EXPECT_EQ(r.exitCode, 1);
    ExpectOneLine(r, "cannot write to '" + device + "': No space left on device");
    struct stat st;
    ASSERT_EQ(::stat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << device << " must stay a device";
}

TEST_P(OutputFileTest, FullStandardOutputFailsNamingTheReason) {
    const std::string device = Device(dir_, "full", 7, "/dev/full");
    std::vector<std::string> args = Args("-");
    args.resize(args.size() - 2);  // no --out
    Background tool(args, "", "", device, dir_.file("stderr"));
    const int status = tool.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    const std::string err = ReadFile(dir_.file("stderr"));
    EXPECT_NE(err.find("cannot write to standard output: No space left on device"), std::string::npos) << err;
}

// Runs the tool (args[0]) as an unprivileged user when the test runs as root,
// whom no folder permission would stop. That user may not reach the build
// tree (a clone in root's home, mode 0700), so the tool runs from a copy in
// `reachable`, a folder that user may enter, with the shared library it loads
// beside it; under an emulator, through a copy of the launcher that names the
// copied tool.
RunResult RunUnprivileged(std::vector<std::string> args, const TempDir& reachable) {
    if (::geteuid() != 0) return RunProgram(args);
    ProcessOptions options;
    options.unprivileged = true;
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(reachable.path()) / "tool";
    fs::create_directory(folder);
    const std::string binary = TESK_GPS_TOOL_BINARY;
    const fs::path tool = folder / fs::path(binary).filename();
    fs::copy_file(binary, tool, fs::copy_options::overwrite_existing);
    const std::string library = TESK_GPS_TOOL_LIBRARY;
    if (!library.empty()) {
        fs::copy_file(library, folder / fs::path(library).filename(), fs::copy_options::overwrite_existing);
        options.environment.push_back("LD_LIBRARY_PATH=" + folder.string());
    }
    ::chmod(folder.c_str(), 0755);
    ::chmod(tool.c_str(), 0755);
    for (fs::path p = folder; p != p.parent_path(); p = p.parent_path()) {
        struct stat st;
        if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
            ADD_FAILURE() << p << " may not be entered by others: the unprivileged user cannot run the tool";
        }
    }
    args[0] = tool.string();
#if defined(TESK_GPS_UNDER_EMULATOR)
    // The launcher runs the emulator on the tool of the build tree: a copy of
    // it runs the copied tool.
    std::string launcher = ReadFile(TESK_GPS_TOOL);
    const std::size_t at = launcher.find(binary);
    EXPECT_NE(at, std::string::npos) << launcher;
    if (at != std::string::npos) launcher.replace(at, binary.size(), tool.string());
    const fs::path copy = folder / "launcher";
    WriteFile(copy.string(), launcher);
    ::chmod(copy.c_str(), 0755);
    args[0] = copy.string();
#endif
    Process program(args, options);
    RunResult result;
    result.exitCode = program.Wait(Process::kForever);
    result.out = program.out();
    result.err = program.err();
    return result;
}

TEST_P(OutputFileTest, ReadOnlyFolderFailsAndTheOldFileStays) {
    const std::string folder = dir_.file("read-only");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string out = folder + "/old.out";
    WriteFile(out, "old content\n");
    // Everyone may read the input and write the file; only the folder says no.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(input_.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(out.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    const RunResult r = RunUnprivileged(Args(out), dir_);
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(r.exitCode, 1);
    ExpectOneLine(r, "cannot create '" + out + "': Permission denied");
    EXPECT_EQ(ReadFile(out), "old content\n");
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"old.out"});
}

INSTANTIATE_TEST_SUITE_P(EverySubcommandThatWrites, OutputFileTest, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<Writer>& row) {
                             std::string name = row.param.legend;
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name;
                         });

// ---- a run stopped midway ------------------------------------------------------

// Waits, without a timed sleep, until a file whose name starts with `prefix`
// is created in `folder`; false after `timeoutMs` without one.
bool WaitForCreation(const std::string& folder, const std::string& prefix, int timeoutMs) {
    const int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0) return false;
    bool seen = false;
    if (::inotify_add_watch(fd, folder.c_str(), IN_CREATE) >= 0) {
        for (const auto& name : Entries(folder)) seen = seen || name.rfind(prefix, 0) == 0;
        alignas(inotify_event) char buffer[4096];
        while (!seen) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) break;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->len > 0 && std::string(e->name).rfind(prefix, 0) == 0) seen = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }
    ::close(fd);
    return seen;
}

struct Streamer {
    const char* legend;
    std::vector<std::string> args;  // before the input
    std::string text;               // fed before the stop
};

void PrintTo(const Streamer& s, std::ostream* os) {
    *os << s.legend;
}

class StoppedMidwayTest : public ::testing::TestWithParam<Streamer> {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir(inputs_.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(outputs_.c_str(), 0755), 0);
        ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
        WriteFile(out_, "the previous output\n");
        // Read and write: the tool's open for reading never waits for a
        // writer, and the FIFO stays open (no end of input) until the test ends.
        feed_ = ::open(fifo_.c_str(), O_RDWR);
        ASSERT_GE(feed_, 0);
    }

    // Starts the tool on the FIFO with the first lines of its input in it.
    void Start(std::unique_ptr<Background>& tool) {
        const std::string& text = GetParam().text;
        ASSERT_EQ(::write(feed_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        tool = std::make_unique<Background>(Args());
    }
    void TearDown() override {
        if (feed_ >= 0) ::close(feed_);
    }

    std::vector<std::string> Args() const {
        std::vector<std::string> args{kTool};
        args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
        args.push_back(fifo_);
        args.push_back("--out");
        args.push_back(out_);
        return args;
    }

    TempDir dir_;
    std::string inputs_ = dir_.file("in");
    std::string outputs_ = dir_.file("out");
    std::string fifo_ = inputs_ + "/feed";
    std::string out_ = outputs_ + "/result.txt";
    int feed_ = -1;
};

TEST_P(StoppedMidwayTest, StopSignalsRemoveTheTemporaryFileAndKeepTheOldOutput) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        std::unique_ptr<Background> tool;
        Start(tool);
        ASSERT_TRUE(WaitForCreation(outputs_, ".result.txt.", 30000)) << "no temporary file within 30 s";
        ASSERT_EQ(::kill(tool->pid(), signal), 0);
        const int status = tool->Wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "ends as the signal would end it";
        EXPECT_EQ(Entries(outputs_), std::vector<std::string>{"result.txt"});
        EXPECT_EQ(ReadFile(out_), "the previous output\n");
    }
}

TEST_P(StoppedMidwayTest, AfterSigkillTheOldOutputStaysAndTheNextRunRemovesTheTemporaryFile) {
    {
        std::unique_ptr<Background> tool;
        Start(tool);
        ASSERT_TRUE(WaitForCreation(outputs_, ".result.txt.", 30000)) << "no temporary file within 30 s";
        ASSERT_EQ(::kill(tool->pid(), SIGKILL), 0);
        tool->Wait();
    }
    EXPECT_EQ(ReadFile(out_), "the previous output\n");
    EXPECT_EQ(Entries(outputs_).size(), 2u) << "a killed run cannot clean up";

    // The next run with the same output, on a finished input this time.
    std::vector<std::string> args = Args();
    const std::string input = inputs_ + "/whole";
    WriteFile(input, GetParam().text);
    args[args.size() - 3] = input;
    const RunResult r = RunProgram(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Entries(outputs_), std::vector<std::string>{"result.txt"});
    EXPECT_NE(ReadFile(out_), "the previous output\n");
}

// The subcommands that write while they read: a stop can come between.
INSTANTIATE_TEST_SUITE_P(SubcommandsThatStream, StoppedMidwayTest,
                         ::testing::Values(Streamer{"parse", {"parse"}, ShortLog(20)},
                                           Streamer{"replay", {"replay"}, ShortLog(20)},
                                           Streamer{"filter", {"filter"}, kSamples}),
                         [](const ::testing::TestParamInfo<Streamer>& row) { return row.param.legend; });

// ---- make-drive, which writes as it drives ----------------------------------------

// A motorway of 3 degrees along the equator: a log of about 2.7 MB, many
// times the output's buffer, so that writes fail or the run ends while it
// drives.
const char kLongRoute[] =
    "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><type>motorway</type><trkseg>\n"
    "<trkpt lat=\"0\" lon=\"0\"/><trkpt lat=\"0\" lon=\"3\"/>\n</trkseg></trk></gpx>\n";

constexpr rlim_t kFileLimit = 1 << 20;

class DriveMidwayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir(outputs_.c_str(), 0755), 0);
        WriteFile(route_, kLongRoute);
        WriteFile(out_, "the previous output\n");
    }

    // Runs make-drive on the route with its standard output on `stdoutPath`
    // (/dev/null when empty) and `args` after the route; with `fileLimit`, no
    // file may grow past 1 MiB, and going past it fails the write (SIGXFSZ
    // ignored) or ends the program at once, as SIGKILL would (SIGXFSZ as by
    // default). Returns the wait status; standard error goes to err_.
    enum class FileLimit { kNone, kWriteFails, kEndsTheProgram };
    int Run(const std::vector<std::string>& args, const std::string& stdoutPath, FileLimit fileLimit) {
        std::vector<std::string> all{kTool, "make-drive", route_};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (const auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(stdoutPath.empty() ? null : ::open(stdoutPath.c_str(), O_WRONLY), 1);
            ::dup2(::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            if (fileLimit != FileLimit::kNone) {
                const rlimit limit{kFileLimit, kFileLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                ::signal(SIGXFSZ, fileLimit == FileLimit::kWriteFails ? SIG_IGN : SIG_DFL);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }

    TempDir dir_;
    std::string route_ = dir_.file("route.gpx");
    std::string outputs_ = dir_.file("out");
    std::string out_ = outputs_ + "/result.nmea";
    std::string err_ = dir_.file("stderr");
};

TEST_F(DriveMidwayTest, WriteThatFailsWhileDrivingEndsWithTheReasonAndLeavesNoTemporaryFile) {
    const std::string full = Device(dir_, "full", 7, "/dev/full");
    struct Case {
        const char* legend;
        std::vector<std::string> args;
        std::string stdoutPath;
        FileLimit fileLimit;
        std::string message;
    };
    const Case cases[] = {
        {"--out on a full device",
         {"--out", full},
         "",
         FileLimit::kNone,
         "cannot write to '" + full + "': No space left on device"},
        {"standard output on a full device",
         {},
         full,
         FileLimit::kNone,
         "cannot write to standard output: No space left on device"},
        {"--out that grows past the file size limit",
         {"--out", out_},
         "",
         FileLimit::kWriteFails,
         "cannot write to '" + out_ + "': File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        const int status = Run(c.args, c.stdoutPath, c.fileLimit);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        const std::string err = ReadFile(err_);
        EXPECT_EQ(err, "tesk-gps make-drive: " + c.message + "\n");
        EXPECT_EQ(ReadFile(out_), "the previous output\n");
        EXPECT_EQ(Entries(outputs_), std::vector<std::string>{"result.nmea"});
    }
}

TEST_F(DriveMidwayTest, EndedWhileDrivingTheOldOutputStaysAndTheNextRunRemovesTheTemporaryFile) {
    const int status = Run({"--out", out_}, "", FileLimit::kEndsTheProgram);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    EXPECT_EQ(ReadFile(out_), "the previous output\n");
    std::vector<std::string> left = Entries(outputs_);
    left.erase(std::remove(left.begin(), left.end(), "result.nmea"), left.end());
    ASSERT_EQ(left.size(), 1u) << "an ended run cannot clean up";
    struct stat st;
    ASSERT_EQ(::stat((outputs_ + "/" + left[0]).c_str(), &st), 0);
    EXPECT_EQ(static_cast<rlim_t>(st.st_size), kFileLimit) << "the drive was written up to the limit";

    const int next = Run({"--out", out_}, "", FileLimit::kNone);
    ASSERT_TRUE(WIFEXITED(next) && WEXITSTATUS(next) == 0) << ReadFile(err_);
    EXPECT_EQ(Entries(outputs_), std::vector<std::string>{"result.nmea"});
    const RunResult toStdout = RunProgram({kTool, "make-drive", route_});
    ASSERT_EQ(toStdout.exitCode, 0) << toStdout.err;
    EXPECT_EQ(ReadFile(out_), toStdout.out);
}

// ---- standard input, spooled -----------------------------------------------------

TEST(OutputFile, StandardInputIsSpooledPrivatelyOnceAndRemovedOnEveryExit) {
    TempDir dir;
    const std::string spools = dir.file("tmp");
    ASSERT_EQ(::mkdir(spools.c_str(), 0755), 0);
    const std::string fifo = dir.file("feed");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string log = ShortLog(40);

    // Stopped while it reads: the spool exists, only its owner may read it,
    // and a stop signal removes it.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const int feed = ::open(fifo.c_str(), O_RDWR);  // holds the FIFO open: no end of input
        ASSERT_GE(feed, 0);
        ASSERT_EQ(::write(feed, log.data(), log.size()), static_cast<ssize_t>(log.size()));
        Background tool({kTool, "plot", "-", "--filter", "--out", dir.file("track.svg")}, fifo, spools);
        ASSERT_TRUE(WaitForCreation(spools, "tesk-gps-stdin.", 30000)) << "no spool within 30 s";
        const std::vector<std::string> names = Entries(spools);
        ASSERT_EQ(names.size(), 1u);
        struct stat st;
        ASSERT_EQ(::stat((spools + "/" + names[0]).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(::kill(tool.pid(), signal), 0);
        const int status = tool.Wait();
        ::close(feed);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
        EXPECT_TRUE(Entries(spools).empty());
    }

    // To the end: both passes of --filter read the one spool, which goes too.
    WriteFile(dir.file("drive.nmea"), log);
    Background tool({kTool, "plot", "-", "--filter", "--out", dir.file("track.svg")}, dir.file("drive.nmea"),
                    spools);
    const int status = tool.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(ReadFile(dir.file("track.svg")).find("class=\"filtered\""), std::string::npos);
    EXPECT_TRUE(Entries(spools).empty());
}

// ---- standard output and live ------------------------------------------------------

TEST(OutputFile, StandardOutputThatIsTheInputFileIsRefused) {
    TempDir dir;
    const std::string log = dir.file("drive.nmea");
    WriteFile(log, ShortLog(20));
    // parse LOG >> LOG: the output would grow while it is read.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A tool that took it would read its own output for ever: a file
        // size limit stops it.
        const rlimit limit{1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
        ::dup2(fd, 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execl(kTool.c_str(), kTool.c_str(), "parse", log.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
    EXPECT_EQ(ReadFile(log), ShortLog(20));
}

TEST(OutputFile, LiveRefusesToWriteOverItsDevice) {
    TempDir dir;
    const std::string device = dir.file("device");
    WriteFile(device, "not a receiver\n");
    const RunResult r = RunProgram({kTool, "live", "--device", device, "--out", device, "--epochs", "1"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("it is the input file"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(device), "not a receiver\n");
}

}  // namespace
