// Which backend serves a port: the row of the backend table with the longest
// prefix of the device name, whatever the order of the rows; the library's
// own table; and the name a port hands to its backend.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ComPortMap.h"
#include "serial/ComPort.h"
#include "serial/PortBackends.h"

namespace {

TEST(PortBackends, TheLongestPrefixThatBeginsTheNameServesIt) {
    // The first row that matches is not always the longest match.
    const PortBackend rows[] = {
        {"tcp://", nullptr}, {"", nullptr}, {"tcp://local", nullptr}, {"udp://", nullptr}};
    struct Case {
        const char* legend;
        const char* device;
        const char* prefix;  // of the row that must serve it
    };
    const Case cases[] = {
        {"a device path", "/dev/ttyUSB0", ""},
        {"a COM port name", "COM3:", ""},
        {"a network name", "tcp://192.0.2.1:2947", "tcp://"},
        {"a longer prefix matches as well", "tcp://localhost:2947", "tcp://local"},
        {"the longer prefix does not match", "tcp://locator", "tcp://"},
        {"a prefix cut short", "tcp:/", ""},
        {"the last row", "udp://192.0.2.1:10110", "udp://"},
        {"the empty name", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        const PortBackend* row = FindPortBackend(rows, 4, c.device);
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->prefix, c.prefix);
    }
    EXPECT_EQ(FindPortBackend(rows, 4, nullptr), nullptr);
    EXPECT_EQ(FindPortBackend(rows, 1, "/dev/ttyS0"), nullptr);  // only "tcp://": nothing serves a path
    EXPECT_EQ(FindPortBackend(rows, 0, ""), nullptr);
}

TEST(PortBackends, TheLibraryTableServesEveryNameWithAClosedBackend) {
    std::size_t count = 0;
    const PortBackend* rows = PortBackendTable(count);
    ASSERT_GT(count, 0u);
    std::set<std::string> prefixes;
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(rows[i].prefix);
        EXPECT_TRUE(prefixes.insert(rows[i].prefix).second) << "two rows with one prefix";
        ASSERT_NE(rows[i].create, nullptr);
        std::unique_ptr<CComPortImpl> backend(rows[i].create());
        ASSERT_NE(backend, nullptr);
        char buffer[8];
        unsigned long got = 99;
        EXPECT_FALSE(backend->Read(buffer, sizeof buffer, &got));  // closed
        EXPECT_TRUE(backend->Close());
    }
    EXPECT_EQ(prefixes.count(""), 1u) << "no row serves the names no other row claims";
    for (const char* device : {"/dev/ttyS0", "COM1:", "\\\\.\\COM12"}) {
        const PortBackend* row = PortBackendFor(device);
        ASSERT_NE(row, nullptr) << device;
        EXPECT_STREQ(row->prefix, "") << device;  // the serial backend
    }
    EXPECT_EQ(PortBackendFor(nullptr), nullptr);
}

// Remembers the device names it was asked to open, and opens them all.
class NameRecorder : public CComPortImpl {
public:
    explicit NameRecorder(std::vector<std::string>* names) : names_(names) {}
    bool Open(const char* device, unsigned, unsigned, unsigned, unsigned) override {
        names_->push_back(device);
        return true;
    }
    bool Close() override { return true; }
    bool Read(void*, unsigned long, unsigned long*) override { return false; }
    bool Write(const void*, unsigned long, unsigned long*) override { return false; }

private:
    std::vector<std::string>* names_;
};

TEST(ComPort, OpensTheDeviceItsNumberNamesAtEachOpen) {
    std::vector<std::string> names;
    CComPort port(new NameRecorder(&names));
    ASSERT_TRUE(BindComPort(6, "/dev/pts/66"));
    ASSERT_TRUE(port.Open(6, 4800, 0, 8, 0));
    ASSERT_TRUE(port.Close());
    ASSERT_TRUE(BindComPort(6, nullptr));
    ASSERT_TRUE(port.Open(6, 4800, 0, 8, 0));  // unbound now: the conventional device
    ASSERT_TRUE(port.Close());
    EXPECT_FALSE(port.Open(0, 4800, 0, 8, 0));  // port 0 unbound names no device
    EXPECT_EQ(names, (std::vector<std::string>{"/dev/pts/66", ComPortPath(6)}));
    EXPECT_FALSE(port.IsOpen());
}

}  // namespace
