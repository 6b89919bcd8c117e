// platform::CloseDescriptor closes once, also when close() reports EINTR.
//
// Every close() of this test binary passes through the close() below, which
// hands it on to the C library's. Armed, it plays what Linux does when a
// signal interrupts close() (the descriptor is released, and then EINTR is
// reported) together with what another thread may do meanwhile: open a file,
// which gets the lowest free number, the one just released. A helper that
// called close() again on EINTR would close that file.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/Descriptor_posix.h"

namespace {

std::atomic<bool> g_interrupt{false};  // the next close() reports EINTR
std::atomic<int> g_calls{0};           // close() calls since the test began
int g_openedMeanwhile = -1;

using CloseFunction = int (*)(int);

CloseFunction NextClose() {
    static const CloseFunction next = reinterpret_cast<CloseFunction>(::dlsym(RTLD_NEXT, "close"));
    return next;
}

}  // namespace

extern "C" int close(int fd) {
    ++g_calls;
    const int result = NextClose()(fd);
    if (result != 0 || !g_interrupt.exchange(false)) return result;
    g_openedMeanwhile = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    errno = EINTR;
    return -1;
}

namespace {

bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(CloseDescriptor, ClosesOnceWhenCloseReportsEintrSoTheNextFileWithItsNumberStaysOpen) {
    ASSERT_NE(NextClose(), nullptr);
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const int number = fd;
    g_calls = 0;
    g_interrupt = true;
    platform::CloseDescriptor(fd);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(g_calls.load(), 1);
    ASSERT_EQ(g_openedMeanwhile, number) << "the file opened meanwhile did not get the released number";
    EXPECT_TRUE(IsOpen(g_openedMeanwhile)) << "descriptor " << number << " was closed twice";
    platform::CloseDescriptor(g_openedMeanwhile);
    EXPECT_FALSE(IsOpen(number));
}

TEST(CloseDescriptor, LeavesANegativeDescriptorAlone) {
    ASSERT_NE(NextClose(), nullptr);
    g_calls = 0;
    int fd = -1;
    platform::CloseDescriptor(fd);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(g_calls.load(), 0);
}

}  // namespace
