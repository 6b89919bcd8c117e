/*
 * Clears the caller's descriptor before closing a copy, so even a failed close leaves -1.
 */
#include "os/Descriptor.h"

#include <unistd.h>

namespace teskgps {

bool CloseDescriptorWith(int& fd, int (*close)(int)) {
    if (fd < 0) return true;
    const int closed = fd;
    fd = -1;
    return close(closed) == 0;
}

bool CloseDescriptor(int& fd) {
    return CloseDescriptorWith(fd, ::close);
}

}  // namespace teskgps
