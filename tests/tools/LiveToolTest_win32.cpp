// tesk-gps live on Windows, on two COM ports joined back to back (under Wine,
// scripts/wine-com-pair.sh: COM21 is the tool's, COM22 the receiver's): the
// tool opens exactly the port named, prints one epoch per GGA, and says why
// a device did not open.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace {

const std::string kTool = TESK_GPS_TOOL;

class LiveToolOnPair : public ::testing::Test {
protected:
    void SetUp() override {
        receiver_ =
            CreateFileA("\\\\.\\COM22", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (receiver_ == INVALID_HANDLE_VALUE)
            GTEST_SKIP() << "no COM22: this test runs on the port pair of scripts/wine-com-pair.sh";
    }
    void TearDown() override {
        if (receiver_ != INVALID_HANDLE_VALUE) CloseHandle(receiver_);
    }
    void Send(const std::string& bytes) {
        DWORD written = 0;
        WriteFile(receiver_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    HANDLE receiver_ = INVALID_HANDLE_VALUE;
};

TEST_F(LiveToolOnPair, OpensThePortNamedAndPrintsOneEpochPerGga) {
    const std::string second =
        testsupport::NmeaSentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W") +
        testsupport::NmeaSentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    testsupport::Process tool({kTool, "live", "--device", "COM21", "--epochs", "2"});
    ASSERT_TRUE(tool.started()) << tool.err();
    // The receiver sends one second of sentences five times a second until the
    // tool has its two epochs (what comes before the tool opened the port is
    // dropped with the driver's queue), at most for 30 s.
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        for (int i = 0; i < 150 && !done; ++i) {
            Send(second);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    const int status = tool.Wait(testsupport::Process::kForever);
    done = true;
    receiver.join();
    EXPECT_EQ(status, 0) << tool.err();
    std::vector<std::string> epochs;
    for (const std::string& text : testsupport::Lines(tool.out())) {
        if (text.find("\"event\":1001") != std::string::npos) epochs.push_back(text);
    }
    ASSERT_EQ(epochs.size(), 2u);
    for (const std::string& epoch : epochs) {
        EXPECT_EQ(testsupport::ParseJson(epoch).at("record").at("latitude").get<double>(), 48.1173) << epoch;
        EXPECT_EQ(testsupport::ParseJson(epoch).at("record").at("altitude").get<double>(), 545.4) << epoch;
        EXPECT_EQ(epoch.back(), '\n');
        EXPECT_NE(epoch[epoch.size() - 2], '\r') << "standard output is binary";
    }
}

TEST_F(LiveToolOnPair, NamesWhatDoesNotOpenAndWhy) {
    testsupport::TempDir dir;
    const std::string file = dir.file("not-a-port.txt");
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    struct Case {
        const char* legend;
        std::string device;
        std::string reason;  // part of the one error line
    };
    const Case cases[] = {
        {"absent port", "COM23", "cannot open 'COM23': no such port"},
        {"absent port, device name", "\\\\.\\COM23", "cannot open '\\\\.\\COM23': no such port"},
        {"port 0", "COM0", "cannot open 'COM0': no such port"},
        {"a POSIX path", "/dev/ttyUSB9", "cannot open '/dev/ttyUSB9': no such port"},
        {"a file", file, "cannot open '" + file + "': not a serial device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        const auto r = testsupport::RunProgram({kTool, "live", "--device", c.device, "--seconds", "1"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(testsupport::Lines(r.err).size(), 1u) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // The port named opens however it is written, and nothing comes within
    // the second: no event.
    for (const char* name : {"com21:", "\\\\.\\COM21"}) {
        SCOPED_TRACE(name);
        const auto quiet = testsupport::RunProgram({kTool, "live", "--device", name, "--seconds", "1"});
        EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
        EXPECT_EQ(quiet.out, "");
    }
}

}  // namespace
