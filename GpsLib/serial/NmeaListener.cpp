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
      inSentence(false),
      logging(false) {
    std::memset(sentence, 0, sizeof sentence);
    ClearToZero(working);
}

CNmeaListener::~CNmeaListener() {
    delete parser;
    parser = nullptr;
}

void CNmeaListener::SetOptions(const GPS_NmeaOptions& options) {
    if (parser != nullptr) parser->SetOptions(options);
    maxSentence = options.longSentences != 0 ? GPS_NMEA_LONG_SENTENCE : kMaxSentence;
}

void CNmeaListener::ClearSentence() {
    sentenceLength = 0;
    inSentence = false;
    std::memset(sentence, 0, sizeof sentence);
}

void CNmeaListener::OnDataReceived(char* data, unsigned long* length) {
    if (data == nullptr || length == nullptr || *length == 0 || parser == nullptr) return;
    const unsigned long n = *length;
    for (unsigned long i = 0; i < n; ++i) {
        const char c = data[i];
        if (c == '$') {
            if (inSentence) EndSentence();  // the next sentence begins before this one ended
            sentence[0] = '$';
            sentenceLength = 1;
            inSentence = true;
        } else if (!inSentence) {
            // After a line end and before the next '$': no sentence's bytes.
        } else if (sentenceLength >= maxSentence) {
            Count(GPS_NMEA_TOO_LONG);  // no line end within the longest length: skip to the next '$'
            ClearSentence();
        } else {
            sentence[sentenceLength++] = c;
            if (c == '\n') EndSentence();
        }
    }
    // An unfinished sentence stays for the next chunk.
}

void CNmeaListener::EndSentence() {
    if (sentenceLength < kMinSentence) {
        Count(GPS_NMEA_TOO_SHORT);
        ClearSentence();
    } else {
        CloseSentence();
    }
}

void CNmeaListener::Count(std::uint32_t reason) {
    if (device != nullptr) device->CountSentence(reason);
}

void CNmeaListener::CloseSentence() {
    sentence[sentenceLength] = '\0';
    // The buffer behind the sentence is zeroed, so the decoder never reads past
    // the terminator into stale bytes.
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
        device->ProcessEpoch(working, &parser->EpochExtras());
        epochLock.unlock();
    }
    Send(GPS_EVENT_EPOCH);
    ClearToZero(working);
    parser->BeginRecord();
}
