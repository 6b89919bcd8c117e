// The temporary files of a run (the new content of an output, the spool of
// standard input): made beside their target with a name of their own, and
// the ones that earlier runs left behind removed. Used by OutputFile and
// StdinSpool only.
#pragma once

#include <string>

#if defined(_WIN32)
#include <filesystem>
#endif

namespace teskgps {

#if defined(_WIN32)
// Removes what earlier runs that were stopped left of `prefix` in `folder`.
void RemoveStaleTemporaries(const std::filesystem::path& folder, const std::string& prefix);
// A new file of its own in `folder` whose name begins with `prefix`; the
// descriptor, or -1 with errno set. A stop of the program leaves it behind.
int MakeTemporary(const std::filesystem::path& folder, const std::string& prefix, std::string& path);
#else
// A new temporary file `folder`/`prefix`PID.XXXXXX (mode 0600), after the
// ones of `prefix` that runs no longer alive left in `folder` were removed.
// The stop signals (StopSet::kCommand) remove it and then end the program as
// they would have, from the moment it exists: they are held back until the
// file is registered, so none can end the program between the two. Returns
// the descriptor and sets `path` and `slot`; -1 with errno on failure.
int MakeTemporary(const std::string& folder, const std::string& prefix, std::string& path, int& slot);
// Forgets the file of `slot` (removed or renamed by the caller); the signals
// get their previous handling back once no file is left. -1: nothing.
void ReleaseTemporary(int slot);
#endif

}  // namespace teskgps
