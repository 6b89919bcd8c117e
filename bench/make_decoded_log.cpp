// Writes the generated, fully decoded log of bench/decoded_log.h to standard
// output: `make_decoded_log > decoded.nmea` (optional argument: the epochs).
#include <cstdio>
#include <cstdlib>

#include "decoded_log.h"

int main(int argc, char** argv) {
    const int epochs = argc > 1 ? std::atoi(argv[1]) : bench::kDecodedEpochs;
    const std::string log = bench::DecodedLog(epochs > 0 ? epochs : bench::kDecodedEpochs);
    return std::fwrite(log.data(), 1, log.size(), stdout) == log.size() ? 0 : 1;
}
