// The frame queues between the read loops and the decoder threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/debug_output.h"
#include "playsdk/support/stemplate.h"
#include "playsdk/support/unit.h"

namespace {

using VideoQueue = CBuffQueue<zolp::Unit*>;

// The number is stored as the raw bytes of an int in host byte order, so value_of reads it back
// unchanged. Units are heap-allocated because the queue deletes what it still holds, while a test
// deletes what it pops.
zolp::Unit* record(int n) {
    auto* unit = new zolp::Unit;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&n);
    unit->bytes.assign(bytes, bytes + sizeof(n));
    return unit;
}
// Needs a unit from record(), with at least sizeof(int) bytes. The memcpy avoids an unaligned read
// through a cast pointer.
int value_of(const zolp::Unit* r) {
    int v;
    std::memcpy(&v, r->bytes.data(), sizeof(v));
    return v;
}

TEST(BuffQueue, RecordsCopyTheirBytes) {
    const unsigned char src[] = {1, 2, 3, 4, 5};
    tag_Data_ADPCM audio(src, 5, 8000, 21);
    EXPECT_NE(audio.pBuf, src);
    EXPECT_EQ(audio.nLen, 5);
    EXPECT_EQ(audio.nRate, 8000);
    EXPECT_EQ(audio.nType, 21);
    EXPECT_EQ(0, std::memcmp(audio.pBuf, src, 5));
    // A 2 x 2 picture takes 2 * 2 * 3 = 12 bytes after the 56-byte head, 68 in all, so index 56 +
    // 11 is the last byte the record must have copied.
    std::vector<unsigned char> picture(56 + 2 * 2 * 3, 7);
    tag_Data_RGB rgb(picture.data(), static_cast<int>(picture.size()), 2, 2);
    EXPECT_EQ(rgb.nWidth, 2);
    EXPECT_EQ(rgb.nHeight, 2);
    EXPECT_EQ(rgb.pBuf[56 + 11], 7);
}

TEST(BuffQueue, PushCountsAndPopIsFirstInFirstOut) {
    VideoQueue q;
    EXPECT_EQ(q.PopBuff(false), nullptr);  // empty: null at once, queue still usable
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(q.PushBuff(record(i)), i);
    EXPECT_EQ(q.GetSize(), 5);
    for (int i = 1; i <= 5; ++i) {
        // PopBuff(false) leaves the signal count alone, so each record needs its own WaitBuff to
        // use up one count. After five rounds both the count and the list are empty.
        EXPECT_TRUE(q.WaitBuff(0));
        zolp::Unit* r = q.PopBuff(false);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(value_of(r), i);
        delete r;
    }
    EXPECT_FALSE(q.WaitBuff(0));
    EXPECT_EQ(q.PopBuff(false), nullptr);
}

TEST(BuffQueue, PopWithSignalTakesTheRecordsCount) {
    VideoQueue q;
    q.PushBuff(record(1));
    q.PushBuff(record(2));
    delete q.PopBuff(true);
    EXPECT_TRUE(q.WaitBuff(0));  // one count left, for the second record
    EXPECT_FALSE(q.WaitBuff(0));
    delete q.PopBuff(false);
}

TEST(BuffQueue, OrderHoldsAcrossTwoThreads) {
    // Only the consumer touches seen until join() returns, so the vector needs no lock. A wait
    // that times out after 100 ms just tests the size again.
    VideoQueue q;
    constexpr int kCount = 5000;
    std::vector<int> seen;
    std::thread consumer([&] {
        while (static_cast<int>(seen.size()) < kCount) {
            if (!q.WaitBuff(100)) continue;
            zolp::Unit* r = q.PopBuff(false);
            if (r == nullptr) continue;
            seen.push_back(value_of(r));
            delete r;
        }
    });
    for (int i = 0; i < kCount; ++i) q.PushBuff(record(i));
    consumer.join();
    ASSERT_EQ(static_cast<int>(seen.size()), kCount);
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(seen[i], i);
}

TEST(BuffQueue, ClearResetsCountAndDeletesRecords) {
    VideoQueue q;
    for (int i = 0; i < 20; ++i) q.PushBuff(record(i));
    q.ClearBuff();  // LeakSanitizer reports the records if they were not deleted
    EXPECT_EQ(q.GetSize(), 0);
    EXPECT_FALSE(q.WaitBuff(0));
    EXPECT_EQ(q.PushBuff(record(99)), 1);
    EXPECT_TRUE(q.WaitBuff(0));
    EXPECT_FALSE(q.WaitBuff(0));
}

TEST(BuffQueue, CountStopsAtTenThousandWhilePushesGoOn) {
    VideoQueue q;
    for (int i = 1; i <= 10000; ++i) ASSERT_EQ(q.PushBuff(record(i)), i);
    EXPECT_EQ(q.PushBuff(record(10001)), 10001);
    EXPECT_EQ(q.PushBuff(record(10002)), 10002);
    // 10002 records are queued but only 10000 waits succeed, since the last two pushes added a
    // record and no count.
    int waits = 0;
    while (q.WaitBuff(0)) ++waits;
    EXPECT_EQ(waits, 10000);
    // Destroying the queue deletes the records it still holds.
}

TEST(BuffQueue, TraceLineShape) {
    zolp::DebugCapture capture;
    zolp::queue_trace("CBuffQueue<bufType>::PushBuff");
    std::string at(43, '@');
    EXPECT_EQ(capture.text(), at + " CBuffQueue<bufType>::PushBuff " + at + "\r\n");
}

}  // namespace
