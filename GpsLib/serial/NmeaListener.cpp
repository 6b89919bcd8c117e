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
    : parser(new (std::nothrow) CNmeaParser()),
      device(d),
      logWriter(w),
      sentenceLength(0),
      maxSentence(kMaxSentence),
      logging(false) {
    std::memset(sentence, 0, sizeof sentence);
    ClearToZero(working);
}

CNmeaListener::~CNmeaListener() {
    delete parser;
    parser = nullptr;
}

void CNmeaListener::SetOptions(const _GPS_NmeaOptions& options) {
    if (parser != nullptr) parser->SetOptions(options);
    maxSentence = options.longSentences != 0 ? GPS_NMEA_LONG_SENTENCE : kMaxSentence;
}

void CNmeaListener::ClearSentence() {
    sentenceLength = 0;
    std::memset(sentence, 0, sizeof sentence);
}

void CNmeaListener::OnDataReceived(char* data, unsigned long* length) {
    if (data == nullptr || length == nullptr || *length == 0 || parser == nullptr) return;
    const unsigned long n = *length;
    for (unsigned long i = 0; i < n; ++i) {
        sentence[sentenceLength++] = data[i];
        if (sentenceLength < kMinSentence) continue;
        if (i + 1 == n || data[i + 1] == '$') {
            CloseSentence();
        } else if (sentenceLength >= maxSentence) {
            ClearSentence();  // too long for NMEA: drop it, `working` stays
        }
    }
}

void CNmeaListener::CloseSentence() {
    sentence[sentenceLength] = '\0';
    // The decoder is always told 82: the buffer behind the sentence is zeroed,
    // so it never reads past the terminator into stale bytes.
    std::uint32_t reason = GPS_NMEA_DECODED;
    if (!parser->ParseSentence(sentence, kMaxSentence, 0, working, reason)) {
        if (parser->RefusalSpoilsRecord()) {
            ClearToZero(working);
            parser->BeginRecord();
        }
        ClearSentence();
        return;
    }
    if (logWriter != nullptr && logging.load(std::memory_order_relaxed)) logWriter->WriteLog(sentence);
    if (parser->ClosesEpoch(sentence)) CloseEpoch();
    ClearSentence();
}

void CNmeaListener::CloseEpoch() {
    if (working.valid == 0) Send(GPS_EVENT_NOFIX);
    if (device != nullptr) {
        epochLock.lock();
        device->ProcessEpoch(working);
        epochLock.unlock();
    }
    Send(GPS_EVENT_EPOCH);
    ClearToZero(working);
    parser->BeginRecord();
}
