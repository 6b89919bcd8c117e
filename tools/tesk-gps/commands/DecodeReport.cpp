/*
 * Turns the counters of an NMEA decoding run into text for the user: a full list of the reasons
 * sentences were not decoded, or one line naming the main reason when the result looks poor.
 * RefusalReason makes that judgement and returns an empty string when there is nothing to report.
 * RefusalNote wraps its line for a subcommand, and ModernHintNote passes the note on only if it
 * recommends --modern. Nothing is printed or stored here; callers get strings.
 */
#include "commands/DecodeReport.h"

#include <fmt/format.h>

namespace teskgps {
namespace {

// What --modern does about each reason; nullptr: nothing.
const char* ModernRemedy(std::uint32_t reason) {
    // A sentence that is too short, cut off or has a wrong checksum falls to the default: --modern
    // is no remedy for it.
    switch (reason) {
        case GPS_NMEA_OTHER_TALKER:
            return "--modern accepts every GNSS talker (GP GL GA GB BD GQ GI GN)";
        case GPS_NMEA_TOO_LONG:
            return "--modern accepts sentences up to 128 characters";
        case GPS_NMEA_LOWER_CASE_SUM:
            return "--modern accepts lower-case checksum digits";
        case GPS_NMEA_NO_CHECKSUM:
            return "--modern accepts whole sentences without a checksum";
        default:
            return nullptr;
    }
}

// The reasons that GPS_NmeaCounts::Refused adds up.
bool IsRefusal(std::uint32_t reason) {
    // Must stay in step with GPS_NmeaCounts::Refused: RefusalReason compares that total with
    // single reasons picked through this list.
    switch (reason) {
        case GPS_NMEA_OTHER_TALKER:
        case GPS_NMEA_TOO_SHORT:
        case GPS_NMEA_TOO_LONG:
        case GPS_NMEA_NO_CHECKSUM:
        case GPS_NMEA_BAD_CHECKSUM:
        case GPS_NMEA_LOWER_CASE_SUM:
        case GPS_NMEA_CUT:
            return true;
        default:
            return false;
    }
}

}  // namespace

// One line for each reason that occurred, each with its own newline; empty when none did.
std::string ReasonLines(const GPS_NmeaCounts& counts) {
    std::string text;
    for (std::uint32_t r = 1; r < GPS_NMEA_REASONS; ++r) {
        if (counts.reason[r] != 0)
            text += fmt::format("not decoded, {}: {}\n", GPS_NmeaReasonName(r), counts.reason[r]);
    }
    return text;
}

std::string RefusalNote(const std::string& subcommand, const GPS_NmeaCounts& counts, bool modern) {
    const std::string reason = RefusalReason(counts, modern);
    return reason.empty() ? reason : "tesk-gps " + subcommand + ": " + reason + "\n";
}

// Recognises a remedy by the text "; --modern " that RefusalReason writes, so rewording it there
// would silence this hint.
std::string ModernHintNote(const std::string& subcommand, const GPS_NmeaCounts& counts, bool modern) {
    if (modern) return std::string();
    const std::string note = RefusalNote(subcommand, counts, modern);
    // Every remedy the reason names is an option of --modern.
    return note.find("; --modern ") != std::string::npos ? note : std::string();
}

std::string RefusalReason(const GPS_NmeaCounts& counts, bool modern) {
    // Lines without a dollar sign are not counted as sentences, so other text in a log does not
    // dilute the share of refusals.
    const std::uint32_t sentences = counts.sentences - counts.reason[GPS_NMEA_NO_DOLLAR];
    const std::uint32_t refused = counts.Refused();
    const bool noEpoch = counts.epochs == 0;
    // More than half: 6 of 10 qualifies, 5 of 10 does not. The ULL factor keeps the doubling from
    // wrapping at 32 bits.
    const bool mostRefused = sentences != 0 && refused * 2ULL > sentences;
    if (!noEpoch && !mostRefused) return std::string();

    // The main reason: the most frequent refusal, or for no epoch without
    // refusals the most frequent reason that kept sentences from counting.
    std::uint32_t main = GPS_NMEA_DECODED;  // none yet
    for (std::uint32_t r = 1; r < GPS_NMEA_REASONS; ++r) {
        if (r == GPS_NMEA_NO_DOLLAR) continue;
        // Once anything was refused, only refusals compete, even if another reason is more
        // frequent.
        if (refused != 0 && !IsRefusal(r)) continue;
        const std::uint32_t best = main == GPS_NMEA_DECODED ? 0 : counts.reason[main];
        // Strictly greater, so a reason with count 0 is never chosen and a tie keeps the
        // lower-numbered one.
        if (counts.reason[r] > best) main = r;
    }
    const std::string head = noEpoch ? "no epoch" : fmt::format("{} epochs", counts.epochs);
    if (sentences == 0) return head + ": the input holds no NMEA sentence";
    std::string line;
    // No reason had a count, so nothing was refused and only the lack of an epoch can have led
    // here.
    if (main == GPS_NMEA_DECODED) {
        line = fmt::format("{}: {} sentences decoded but no GGA closed an epoch", head, sentences);
        if (!modern) line += "; --modern closes an epoch at each RMC of a receiver that sends no GGA";
        return line;
    }
    line = fmt::format("{}: {} of {} sentences refused, most ({}) as {}", head, refused, sentences,
                       counts.reason[main], GPS_NmeaReasonName(main));
    // Replaces the line above, which would read "0 of 10 sentences refused"; this one counts all
    // that were not decoded, whatever the reason.
    if (refused == 0) {
        line = fmt::format("{}: {} of {} sentences not decoded, most ({}) as {}", head,
                           sentences - counts.reason[GPS_NMEA_DECODED], sentences, counts.reason[main],
                           GPS_NmeaReasonName(main));
    }
    const char* remedy = ModernRemedy(main);
    if (!modern && remedy != nullptr) line += std::string("; ") + remedy;
    return line;
}

}  // namespace teskgps
