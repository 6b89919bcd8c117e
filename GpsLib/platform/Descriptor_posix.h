// Closing a POSIX file descriptor, for the library's POSIX backends. Internal:
// not among the installed headers.
#pragma once

namespace platform {

// Closes `fd` when it is open (not negative) and sets it to -1.
//
// close() is called exactly once, whatever it reports. On Linux (and the
// other systems the library runs on) the descriptor is released even when
// close() reports EINTR, so calling it again could close a descriptor that
// another thread (the reader thread, a thread of the application) was given
// meanwhile under the same number. What close() reports is not needed by the
// callers: they close sockets, pipes and ports they are done with.
void CloseDescriptor(int& fd) noexcept;

}  // namespace platform
