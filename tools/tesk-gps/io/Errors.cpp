/*
 * Builds the one-line error messages of the subcommands, escaping control characters so that a
 * message cannot break its line.
 */
#include "io/Errors.h"

#include <cstdio>
#include <cstring>

namespace teskgps {

std::string ShownText(const std::string& text, std::size_t limit) {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Tested before a byte is added: a text of exactly `limit` bytes gets no dots. Input bytes
        // are counted, so escapes can make the result longer.
        if (i == limit) {
            shown += "...";
            break;
        }
        // As a signed char, bytes from 0x80 up would be negative and be escaped too; this way
        // UTF-8 passes unchanged.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            static const char* hex = "0123456789abcdef";
            // One hex digit per half byte: 0x1b gives 1 and 11, shown as \x1b.
            shown += {'\\', 'x', hex[c >> 4], hex[c & 15]};
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

void PrintError(const std::string& command, const std::string& message) {
    const std::string shown = ShownText(message, std::string::npos);
    static_cast<void>(std::fprintf(stderr, "tesk-gps %s: %s\n", command.c_str(), shown.c_str()));
}

int UsageError(const std::string& command, const std::string& message) {
    // The same one line as an option the parser refuses.
    PrintError(command, message + " (run 'tesk-gps " + command + " --help' for usage)");
    return 2;
}

std::string SystemReason(int error) {
    return error != 0 ? std::strerror(error) : "unknown error";
}

}  // namespace teskgps
