// CloseDescriptor closes a descriptor exactly once. Linux releases the
// number before close reports EINTR, so a retry would close whatever another
// thread opened under that number in between: the interrupted close here is
// played by a close that frees the number, lets "another thread" take it and
// then reports EINTR.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "os/Descriptor.h"

namespace {

bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

int g_calls = 0;
int g_taken = -1;  // what the other thread opened while the close was interrupted

int InterruptedClose(int fd) {
    ++g_calls;
    const int result = ::close(fd);
    if (g_calls == 1) {
        g_taken = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        errno = EINTR;
        return -1;
    }
    return result;
}

TEST(CloseDescriptorTest, AnInterruptedCloseIsNotRetriedAndLeavesTheNumberItsNewOwner) {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const int number = fd;
    g_calls = 0;
    g_taken = -1;

    EXPECT_FALSE(teskgps::CloseDescriptorWith(fd, InterruptedClose));
    EXPECT_EQ(errno, EINTR);  // reported, for a caller that checks its writes
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(fd, -1);
    ASSERT_EQ(g_taken, number) << "the freed number was not the lowest free one";
    EXPECT_TRUE(IsOpen(g_taken)) << "the descriptor opened in between was closed too";
    ::close(g_taken);
}

TEST(CloseDescriptorTest, ClosesAnOpenDescriptorOnceAndLeavesNoneAlone) {
    int fds[2] = {-1, -1};
    ASSERT_EQ(::pipe(fds), 0);
    const int number = fds[0];
    EXPECT_TRUE(teskgps::CloseDescriptor(fds[0]));
    EXPECT_EQ(fds[0], -1);
    EXPECT_FALSE(IsOpen(number));
    EXPECT_TRUE(IsOpen(fds[1]));
    EXPECT_TRUE(teskgps::CloseDescriptor(fds[0]));  // -1: nothing to close
    EXPECT_TRUE(teskgps::CloseDescriptor(fds[1]));
}

}  // namespace
