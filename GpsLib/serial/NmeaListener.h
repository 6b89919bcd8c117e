// Cuts a receiver's byte stream into NMEA sentences, decodes them into a
// working record, logs the accepted ones while logging is on, and closes an
// epoch at every GGA sentence.
//
// Framing: a sentence is every byte since the previous one ended, closed when
// the next byte is '$' or the chunk ends, once it holds at least 9 bytes (a
// chunk that ends earlier leaves its bytes for the next chunk). 82 bytes that
// are neither followed by '$' nor end the chunk are dropped and assembly
// restarts with the next byte. A sentence the decoder refuses clears the
// working record, so an epoch never mixes data from both sides of a gap.
#pragma once

#include <atomic>
#include <cstdint>

#include "nmea/NmeaParser.h"
#include "platform/KavoThread.h"
#include "records/GpsData.h"
#include "serial/CommListener.h"

class CGPSCOMDeviceImpl;
class CGPSLogDeviceImpl;

class CNmeaListener : public CommListener {
public:
    static constexpr std::int32_t kMinSentence = 9;   // bytes before a sentence may close
    static constexpr std::int32_t kMaxSentence = 82;  // NMEA-0183 limit, '$' and CR LF included
    static constexpr int kBufferSize = 201;           // the decoder may look 128 bytes past any start

    // Neither pointer is owned; `device` closes each epoch (ProcessEpoch) and
    // `logWriter` (may be null) receives the accepted sentences.
    CNmeaListener(CGPSCOMDeviceImpl* device, CGPSLogDeviceImpl* logWriter);
    CNmeaListener(const CNmeaListener&) = delete;
    CNmeaListener& operator=(const CNmeaListener&) = delete;

    // One chunk from the reader thread (see the framing rules above).
    // Allocates nothing.
    void OnDataReceived(char* data, unsigned long* length) override;

    virtual ~CNmeaListener();

    // Decoder settings (records/NmeaSettings.h); set before the reader thread
    // starts feeding chunks. With `longSentences` a sentence may grow to
    // GPS_NMEA_LONG_SENTENCE bytes before it is dropped.
    void SetOptions(const _GPS_NmeaOptions& options);

    // Accepted sentences go to the log writer while this is on; set from the
    // application's thread, read at each accepted sentence.
    void SetLogging(bool on) { logging.store(on, std::memory_order_relaxed); }
    bool IsLogging() const { return logging.load(std::memory_order_relaxed); }

private:
    void CloseSentence();
    void CloseEpoch();
    void ClearSentence();

    CNmeaParser* parser;  // owned; null when it could not be created (chunks are then ignored)
    CGPSCOMDeviceImpl* device;
    CGPSLogDeviceImpl* logWriter;
    KavoThread::Mutex epochLock;  // held around the epoch processing
    std::int32_t sentenceLength;
    std::int32_t maxSentence;  // kMaxSentence, or GPS_NMEA_LONG_SENTENCE with longSentences
    char sentence[kBufferSize];
    _GPS_Data working;
    std::atomic<bool> logging;
};
