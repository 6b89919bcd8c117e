// The reader's subscriber set, its fan-out, and its stop without an open port.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Collector.h"
#include "serial/ComReader.h"

namespace {

using serialtest::Collector;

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

TEST(ComReader, StopWithoutAnOpenPortReturnsAtOnce) {
    CComPort port;
    CComReader reader(&port);
    EXPECT_TRUE(reader.Stop());
}

}  // namespace
