/*
 * Offers the four serial options on a subcommand and turns the parsed values into device settings
 * and into words for messages. The options write straight into a SerialOptions, which
 * SetSerialSettings and SerialSettingsText read after parsing. Parity and stop bits stay text
 * until they are handed to the device as codes.
 */
#include "commands/SerialOptions.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "device/GPSCOMDevice.h"

namespace teskgps {
namespace {

// The rates a serial port can be set to (the POSIX rates and the higher ones
// Linux and the BSDs have); live takes no other.
constexpr unsigned kBaudRates[] = {50,     75,     110,    134,    150,     200,     300,     600,    1200,
                                   1800,   2400,   4800,   9600,   19200,   38400,   57600,   115200, 230400,
                                   460800, 500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000};

// Used by both the help text of live and the refusal of a rate, so the two always name the same
// rates.
std::string BaudRateList() {
    std::string list;
    for (unsigned rate : kBaudRates) list += (list.empty() ? "" : ", ") + std::to_string(rate);
    return list;
}

// The help texts of the four options, in the order they are added.
struct SerialHelp {
    // HelpFor fills these by position: a new order here needs the same order in both of its lists.
    std::string baud, parity, dataBits, stopBits;
};

SerialHelp HelpFor(SerialCommand command) {
    if (command == SerialCommand::kLive) {
        return {"Baud rate of a serial device (" + BaudRateList() + ")", "Parity",
                "Data bits per character (5 to 8)", "Stop bits"};
    }
    return {"Baud rate of a serial --device", "Parity of a serial --device", "Data bits of a serial --device",
            "Stop bits of a serial --device"};
}

CLI::Validator StandardRate() {
    return CLI::Validator(
        [](std::string& text) {
            // Compares the text and not the number, so "09600" is refused although it would
            // convert to 9600.
            for (unsigned rate : kBaudRates) {
                if (text == std::to_string(rate)) return std::string();
            }
            return text + " is not a standard rate: " + BaudRateList();
        },
        "RATE");
}

CLI::Validator FiveToEightBits() {
    return CLI::Validator(
        [](std::string& text) {
            return text == "5" || text == "6" || text == "7" || text == "8" ? std::string()
                                                                            : text + " is not 5, 6, 7 or 8";
        },
        "5-8");
}

// The stop bits as CGPSCOMDevice numbers them: 0 one, 1 one and a half, 2 two.
unsigned StopBitsCode(const std::string& stopBits) {
    // Whatever is neither "1" nor "1.5" counts as two stop bits; the IsMember check of --stop-bits
    // leaves only "2" for that case.
    if (stopBits == "1") return 0;
    return stopBits == "1.5" ? 1 : 2;
}

}  // namespace

void AddSerialOptions(CLI::App& sub, SerialOptions& o, SerialCommand command) {
    const bool live = command == SerialCommand::kLive;
    const SerialHelp help = HelpFor(command);
    // The default shown in the help is the value `o` holds at this moment, so set any other
    // default before the call. `o` is bound by reference and must outlive the parsing.
    auto* baud = sub.add_option("--baud", o.baud, help.baud)->capture_default_str();
    if (live) {
        baud->check(StandardRate());
    } else {
        baud->check(CLI::PositiveNumber);
    }
    sub.add_option("--parity", o.parity, help.parity)
        ->capture_default_str()
        ->check(CLI::IsMember({"none", "odd", "even", "mark", "space"}));
    auto* dataBits = sub.add_option("--data-bits", o.dataBits, help.dataBits)->capture_default_str();
    // Without this check, serve passes on any number that converts to unsigned.
    if (live) dataBits->check(FiveToEightBits());
    sub.add_option("--stop-bits", o.stopBits, help.stopBits)
        ->capture_default_str()
        ->check(CLI::IsMember({"1", "1.5", "2"}));
}

// "none" and any unknown word give 0, so a misspelt parity is not reported here; the check of
// --parity has to catch it.
unsigned ParityCode(const std::string& parity) {
    if (parity == "odd") return 1;
    if (parity == "even") return 2;
    if (parity == "mark") return 3;
    if (parity == "space") return 4;
    return 0;
}

void SetSerialSettings(GPS::CGPSCOMDevice& device, unsigned port, const SerialOptions& o) {
    device.SetGPSCOMParam(port, o.baud, ParityCode(o.parity), o.dataBits, StopBitsCode(o.stopBits));
}

// The wording differs by command: serve prints the values as given, while live says "no" for
// "none" and uses the singular for "1" only, so "1.5" gives "1.5 stop bits".
std::string SerialSettingsText(const SerialOptions& o, SerialCommand command) {
    if (command == SerialCommand::kServe) {
        return fmt::format("{} baud, {} data bits, {} parity, {} stop bits", o.baud, o.dataBits, o.parity,
                           o.stopBits);
    }
    return fmt::format("{} baud, {} data bits, {} parity, {} stop bit{}", o.baud, o.dataBits,
                       o.parity == "none" ? "no" : o.parity, o.stopBits, o.stopBits == "1" ? "" : "s");
}

}  // namespace teskgps
