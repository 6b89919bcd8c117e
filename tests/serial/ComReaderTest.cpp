// The reader's subscriber set, its fan-out and its stop handshake.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ReaderPauses.h"
#include "platform/ComPortMap.h"
#include "serial/ComReader.h"
#include "support/PtyPair.h"

namespace {

using Clock = std::chrono::steady_clock;

class Collector : public CommListener {
public:
    explicit Collector(std::vector<const Collector*>* order = nullptr) : order_(order) {}
    void OnDataReceived(char* data, unsigned long* length) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (order_ != nullptr) order_->push_back(this);
        lastData = data;
        bytes.append(data, *length);
        sizes.push_back(*length);
        ++calls;
        if (onCall) onCall();
        arrived_.notify_all();
    }
    std::string Bytes() {
        std::lock_guard<std::mutex> guard(lock_);
        return bytes;
    }
    // Waits until `n` bytes have come; false after five seconds.
    bool WaitForBytes(std::size_t n) {
        std::unique_lock<std::mutex> guard(lock_);
        return arrived_.wait_for(guard, std::chrono::seconds(5), [&] { return bytes.size() >= n; });
    }

    std::vector<const Collector*>* order_;
    std::mutex lock_;
    std::string bytes;
    std::vector<unsigned long> sizes;  // bytes of each call, in order
    const char* lastData = nullptr;
    std::atomic<int> calls{0};
    std::function<void()> onCall;
    std::condition_variable arrived_;
};

void Dispatch(CComReader& reader, const std::string& chunk) {
    std::string bytes = chunk;
    unsigned long n = static_cast<unsigned long>(bytes.size());
    reader.DispatchData(&bytes[0], &n);
}

TEST(ComReaderFanOut, EachSubscriberOnceInAddressOrder) {
    std::vector<const Collector*> order;
    std::unique_ptr<Collector[]> pair(new Collector[2]{Collector(&order), Collector(&order)});
    Collector& low = pair[0];  // lower address: array elements ascend
    Collector& high = pair[1];
    CComReader reader(nullptr);
    reader.subscribe(&high);
    reader.subscribe(&low);
    reader.subscribe(&high);  // twice: still once
    reader.subscribe(nullptr);
    Dispatch(reader, "$GPGGA");
    EXPECT_EQ(order, (std::vector<const Collector*>{&low, &high}));
    EXPECT_EQ(low.bytes, "$GPGGA");
    EXPECT_EQ(high.bytes, "$GPGGA");
    EXPECT_EQ(low.lastData, high.lastData);  // the same buffer, not a copy

    reader.unsubscribe(&high);  // once removes it
    Collector stranger;
    reader.unsubscribe(&stranger);  // not subscribed: nothing happens
    Dispatch(reader, ",1");
    EXPECT_EQ(low.bytes, "$GPGGA,1");
    EXPECT_EQ(high.bytes, "$GPGGA");
}

TEST(ComReaderFanOut, ChangesDuringADispatchApplyFromTheNextChunk) {
    CComReader reader(nullptr);
    Collector first, second;
    Collector& self = &first < &second ? first : second;
    Collector& other = &first < &second ? second : first;
    // The lower one removes itself and the other one during the first chunk.
    self.onCall = [&] {
        reader.unsubscribe(&self);
        reader.unsubscribe(&other);
    };
    reader.subscribe(&self);
    reader.subscribe(&other);
    Dispatch(reader, "a");
    EXPECT_EQ(self.bytes, "a");
    EXPECT_EQ(other.bytes, "a");  // still on the copy taken for this chunk
    Dispatch(reader, "b");
    EXPECT_EQ(self.bytes, "a");
    EXPECT_EQ(other.bytes, "a");
}

// Exposes the subscribers of a set to the test.
class ProbedSet : public KavoThread::Observable<CommListener, KavoThread::Mutex> {
public:
    std::size_t size() const {
        std::set<CommListener*> copy;
        copySubscribers(copy);
        return copy.size();
    }
};

TEST(ComReaderFanOut, CopiesOfASubscriberSetEachOwnTheirLock) {
    Collector a, b;
    ProbedSet original;
    original.subscribe(&a);
    {
        ProbedSet copy(original);
        copy.subscribe(&b);
        EXPECT_EQ(copy.size(), 2u);
        ProbedSet assigned;
        assigned = copy;
        EXPECT_EQ(assigned.size(), 2u);
    }  // the copies free their own locks; the original's must still work
    original.subscribe(&b);
    EXPECT_EQ(original.size(), 2u);
}

class ReaderOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals here";
        ASSERT_TRUE(BindComPort(3, pty.slavePath().c_str()));
    }
    void TearDown() override { BindComPort(3, nullptr); }
    testsupport::PtyPair pty;
};

TEST_F(ReaderOnPty, DeliversBytesAndStopsWhileAReadWaits) {
    serialtest::ReaderPauses pauses;
    CComPort port;
    CComReader reader(&port);
    Collector listener;
    std::size_t pausesBeforeChunk = 0;
    listener.onCall = [&] { pausesBeforeChunk = pauses.Count(); };
    reader.subscribe(&listener);
    ASSERT_TRUE(reader.OpenPort(3, 4800, 0, 8, 0));
    const KavoThread::Thread thread(&reader);
    ASSERT_TRUE(thread.started());

    ASSERT_TRUE(pty.Send("$GPGGA,1*00\r\n"));
    ASSERT_TRUE(listener.WaitForBytes(13));
    EXPECT_EQ(listener.Bytes(), "$GPGGA,1*00\r\n");

    // The pass that delivered the chunk ends with the 50 ms pause; then the
    // reader waits inside a read with no data coming.
    ASSERT_TRUE(pauses.WaitFor(pausesBeforeChunk + 1));
    EXPECT_EQ(pauses.Taken()[pausesBeforeChunk], 50u);
    const auto start = Clock::now();
    EXPECT_TRUE(reader.Stop());
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 1000);
    EXPECT_FALSE(port.IsOpen());
    // Stop returned after the loop's closing 20 ms pause: the loop is over.
    const std::vector<unsigned long> taken = pauses.Taken();
    EXPECT_EQ(taken.back(), 20u);
    EXPECT_EQ(std::count(taken.begin(), taken.end(), 20u), 1);
    const int calls = listener.calls;
    pty.Send("$GPRMC,2*00\r\n");
    EXPECT_EQ(listener.calls, calls);  // nothing after Stop
    EXPECT_TRUE(reader.Stop());        // port closed: true at once
    EXPECT_EQ(pauses.Count(), taken.size());
}

// A burst larger than one read: every full read is followed by the next read
// at once, without a pause, and a short read by the 50 ms pause.
TEST_F(ReaderOnPty, ReadsAgainAtOnceAfterAFullRead) {
    serialtest::ReaderPauses pauses;
    CComPort port;
    CComReader reader(&port);
    Collector listener;
    std::vector<std::size_t> pausesBefore;  // pauses taken before each chunk
    listener.onCall = [&] { pausesBefore.push_back(pauses.Count()); };
    reader.subscribe(&listener);
    ASSERT_TRUE(reader.OpenPort(3, 115200, 0, 8, 0));
    const KavoThread::Thread thread(&reader);
    ASSERT_TRUE(thread.started());

    std::string burst;
    while (burst.size() < 5 * CComReader::kReadSize) burst += "$GPGGA,1*00\r\n";
    ASSERT_TRUE(pty.Send(burst));
    ASSERT_TRUE(listener.WaitForBytes(burst.size()));
    EXPECT_EQ(listener.Bytes(), burst);
    ASSERT_TRUE(reader.Stop());

    std::size_t fullReads = 0;
    ASSERT_GE(pausesBefore.size(), 2u);
    for (std::size_t i = 0; i + 1 < pausesBefore.size(); ++i) {
        if (listener.sizes[i] != CComReader::kReadSize) continue;
        ++fullReads;
        EXPECT_EQ(pausesBefore[i + 1], pausesBefore[i]) << "a pause after the full read " << i;
    }
    EXPECT_GE(fullReads, 4u);
}

TEST(ComReader, StopWithoutAnOpenPortReturnsAtOnce) {
    CComPort port;
    CComReader reader(&port);
    EXPECT_TRUE(reader.Stop());
}

}  // namespace
