#include "serial/NmeaListener.h"

#include <cstring>
#include <new>

#include "log/GPSLogDeviceImpl.h"
#include "platform/Event.h"
#include "records/GpsEvents.h"
#include "serial/GPSCOMDeviceImpl.h"

namespace {

void Send(unsigned short id) {
    event::CustomEvent e(id, nullptr);
    event::EventHouse::SendEvent(&e);
}

}  // namespace

CNmeaListener::CNmeaListener(CGPSCOMDeviceImpl* d, CGPSLogDeviceImpl* w)
    : parser(new (std::nothrow) CNmeaParser()), device(d), logWriter(w), logging(false) {
    ClearToZero(working);
}

CNmeaListener::~CNmeaListener() {
    delete parser;
    parser = nullptr;
}

void CNmeaListener::SetOptions(const GPS_NmeaOptions& options) {
    if (parser != nullptr) parser->SetOptions(options);
    framer.SetLongest(options.longSentences != 0 ? GPS_NMEA_LONG_SENTENCE : kMaxSentence);
}

void CNmeaListener::OnDataReceived(char* data, unsigned long* length) {
    if (data == nullptr || length == nullptr || *length == 0 || parser == nullptr) return;
    const std::size_t n = *length;
    std::size_t at = 0;
    while (at < n) {
        switch (framer.Take(data, n, at)) {
            case CSentenceFramer::kSentence:
                CloseSentence();
                break;
            case CSentenceFramer::kTooShort:
                Count(GPS_NMEA_TOO_SHORT);
                break;
            case CSentenceFramer::kTooLong:
                Count(GPS_NMEA_TOO_LONG);
                break;
            case CSentenceFramer::kMore:
                break;
        }
    }
    // An unfinished sentence stays in the framer for the next chunk.
}

void CNmeaListener::Count(std::uint32_t reason) {
    if (device != nullptr) device->CountSentence(reason);
}

void CNmeaListener::CloseSentence() {
    // The framer's buffer is zero behind the sentence, so the decoder never
    // reads past the terminator into stale bytes.
    const char* sentence = framer.Sentence();
    const int sentenceLength = framer.Length();
    // A sentence that begins the receiver's next cycle (`epochByTime`) closes
    // the epoch before it is decoded, and goes into the next one.
    if (parser->EndsEpochBefore(sentence, sentenceLength)) CloseEpoch();
    std::uint32_t reason = GPS_NMEA_DECODED;
    const bool passed = parser->ParseSentence(sentence, sentenceLength, 0, working, reason);
    Count(reason);
    if (!passed) {
        if (parser->RefusalSpoilsRecord()) {
            ClearToZero(working);
            parser->BeginRecord();
        }
        return;
    }
    if (logWriter != nullptr && logging.load(std::memory_order_relaxed)) logWriter->WriteLog(sentence);
    if (parser->ClosesEpoch(sentence)) CloseEpoch();
}

void CNmeaListener::CloseEpoch() {
    // The epoch's sentences reach the log before anyone hears of the epoch.
    if (logWriter != nullptr && logging.load(std::memory_order_relaxed)) logWriter->FlushLog();
    if (working.valid == 0) Send(GPS_EVENT_NOFIX);
    if (device != nullptr) {
        epochLock.lock();
        device->ProcessEpoch(working, &parser->EpochExtras());
        epochLock.unlock();
    }
    Send(GPS_EVENT_EPOCH);
    ClearToZero(working);
    parser->BeginRecord();
}
