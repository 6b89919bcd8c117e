// Cuts a receiver's byte stream into NMEA sentences, decodes them into a
// working record, logs the accepted ones while logging is on, and closes an
// epoch at every GGA sentence (CNmeaParser::ClosesEpoch), or with the
// `epochByTime` setting at the end of each of the receiver's cycles: after the
// cycle's last sentence, or before the first sentence of the next cycle
// (CNmeaParser::EndsEpochBefore), by the same rule as the log replay.
//
// Framing (log/SentenceFramer.h, shared with the replay): a sentence runs
// from its '$' to its line end (LF, kept with the CR before it); the end of a
// chunk ends nothing, the unfinished tail waits for the next chunk. A '$'
// before the line end ends the sentence before it, which is handed on as it
// is, and starts the next one. A piece shorter than 9 bytes is dropped. A
// sentence that reaches the longest allowed length (82 bytes, or
// GPS_NMEA_LONG_SENTENCE with the longSentences setting) without its line end
// is dropped, and the bytes up to the next '$' with it. Bytes after a line end
// and before the next '$' (comment and garbage lines) belong to no sentence:
// they are neither decoded nor logged. A sentence the decoder refuses clears
// the working record, so an epoch never mixes data from both sides of a gap.
// Every sentence handed on or dropped is counted by reason in the engine.
// While logging is on, the log writer gets each accepted sentence and, at each
// epoch, before the epoch is processed, hands what it holds to the file.
#pragma once

#include <atomic>
#include <cstdint>

#include "log/SentenceFramer.h"
#include "nmea/NmeaParser.h"
#include "platform/KavoThread.h"
#include "records/GpsData.h"
#include "serial/CommListener.h"

class CGPSCOMDeviceImpl;
class CGPSLogDeviceImpl;

class CNmeaListener : public CommListener {
public:
    static constexpr std::int32_t kMinSentence = CSentenceFramer::kMinSentence;  // shorter pieces are dropped
    static constexpr std::int32_t kMaxSentence = CSentenceFramer::kMaxSentence;  // '$' and CR LF included
    static constexpr int kBufferSize = CSentenceFramer::kBufferSize;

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
    void SetOptions(const GPS_NmeaOptions& options);

    // Accepted sentences go to the log writer while this is on; set from the
    // application's thread, read at each accepted sentence.
    void SetLogging(bool on) { logging.store(on, std::memory_order_relaxed); }
    bool IsLogging() const { return logging.load(std::memory_order_relaxed); }

private:
    void CloseSentence();  // decodes the framer's sentence
    void CloseEpoch();
    void Count(std::uint32_t reason);

    CNmeaParser* parser;  // owned; null when it could not be created (chunks are then ignored)
    CGPSCOMDeviceImpl* device;
    CGPSLogDeviceImpl* logWriter;
    KavoThread::Mutex epochLock;  // held around the epoch processing
    CSentenceFramer framer;  // longest sentence kMaxSentence, or GPS_NMEA_LONG_SENTENCE with longSentences
    _GPS_Data working;
    std::atomic<bool> logging;
};
