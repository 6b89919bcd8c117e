// The port's open/closed state over its backend.
#include <gtest/gtest.h>

#include "serial/ComPort.h"

namespace {

// A backend whose Close fails: the port must stay open.
class StuckBackend : public CComPortImpl {
public:
    bool Open(const char*, unsigned, unsigned, unsigned, unsigned) override { return true; }
    bool Close() override { return false; }
    bool Read(void*, unsigned long, unsigned long*) override { return false; }
    bool Write(const void*, unsigned long, unsigned long*) override { return false; }
};

TEST(ComPort, AFailedCloseKeepsThePortOpen) {
    CComPort port(new StuckBackend);
    ASSERT_TRUE(port.Open(1, 4800, 0, 8, 0));
    EXPECT_FALSE(port.Close());
    EXPECT_TRUE(port.IsOpen());
}

}  // namespace
