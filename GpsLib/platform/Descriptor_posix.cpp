#include "platform/Descriptor_posix.h"

#include <unistd.h>

namespace platform {

void CloseDescriptor(int& fd) noexcept {
    if (fd < 0) return;
    (void)::close(fd);  // once: never again on EINTR (see the header)
    fd = -1;
}

}  // namespace platform
