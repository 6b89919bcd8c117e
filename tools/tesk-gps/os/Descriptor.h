// Closing a POSIX descriptor once (Descriptor_posix.cpp).
#pragma once

namespace teskgps {

// Closes `fd` when it is open (>= 0) and sets it to -1. False, with errno
// set, when close reported an error (the data written may not all have
// reached the file).
//
// Never retried, not even on EINTR: Linux releases the descriptor before
// close reports the interruption, and a second close could close the
// descriptor another thread has just been given under the same number.
bool CloseDescriptor(int& fd);

// CloseDescriptor with `close` in place of ::close, for a test that plays an
// interrupted close.
bool CloseDescriptorWith(int& fd, int (*close)(int));

}  // namespace teskgps
