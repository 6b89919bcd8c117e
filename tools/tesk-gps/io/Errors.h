// How tesk-gps reports what went wrong: every subcommand says it as one line
// on standard error, "tesk-gps <subcommand>: <what went wrong>", and exits
// with 1 for a failure at run time (a file or device that cannot be used)
// and 2 for a usage error (options that do not go together).
#pragma once

#include <cstddef>
#include <string>

namespace teskgps {

// Prints "tesk-gps <command>: <message>" and a line end on standard error,
// always on one line: control characters in the message (from a file name or
// a file's text) are shown escaped, as ShownText does.
void PrintError(const std::string& command, const std::string& message);

// A usage error of `command`, on one line as the option parser's are:
// "tesk-gps <command>: <message> (run 'tesk-gps <command> --help' for
// usage)"; returns 2, the exit status.
int UsageError(const std::string& command, const std::string& message);

// `text` as a message may show it: control characters (a line end, a
// terminal's escape sequence) as \n, \t, \xHH, and cut after `limit` bytes
// with "..." when longer.
std::string ShownText(const std::string& text, std::size_t limit = 64);

// The system's text for errno value `error` ("No such file or directory"),
// or "unknown error" for 0.
std::string SystemReason(int error);

}  // namespace teskgps
