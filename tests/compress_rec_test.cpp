// The compressed-record player on writer block files: the index and times at open, what the read
// thread feeds past audio and damage, and repositioning by key frame and by time.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/le_bytes.h"
#include "platform/video_out/video_out.h"
#include "playsdk/player/compress_rec.h"
#include "support/player_support.h"
#include "support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using namespace zolp::writer;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new zolp_test::TickClockEnvironment);

constexpr uint32_t kStart = 1000028800u;  // block clock

// 40 pictures at 10 a second, a key frame every 10: index entries at kStart + 0, 1, 2, 3.
BlockSpec small_block(AudioKind audio = AudioKind::kNone) {
    BlockSpec spec;
    spec.media.width = 176;
    spec.media.height = 144;
    spec.media.fps = 10;
    spec.media.frame_count = 40;
    spec.media.gop = 10;
    spec.media.audio = audio;
    spec.start_time = kStart;
    return spec;
}

// Writes a new data length into the block frame header at `offset`.
void set_data_length(const std::string& path, int64_t offset, uint32_t length) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    unsigned char bytes[4];
    zolp::wr_u32(bytes, length);
    f.seekp(offset + 16);
    f.write(reinterpret_cast<const char*>(bytes), 4);
}

class CompressRec : public ::testing::Test {
protected:
    void TearDown() override {
        if (rec_) {
            rec_->Stop();
            rec_.reset();
        }
        if (surface_ != nullptr) zolp::video::destroy_memory_surface(surface_);
    }

    std::string Write(const BlockSpec& spec, BlockInfo* info, const char* name = "block.tmm") {
        std::string path = dir_.file(name);
        std::string error;
        EXPECT_TRUE(write_block_file(path, spec, info, &error)) << error;
        return path;
    }

    // Opens `path`, plays it into a memory surface and waits until the read thread has reached
    // the end of the frame data; the units fed.
    uint32_t PlayToEnd(const std::string& path) {
        rec_ = std::make_unique<CCompressRec>();
        EXPECT_EQ(rec_->OpenBlockFile(path.c_str(), 0), 1);
        if (surface_ == nullptr) surface_ = zolp::video::create_memory_surface(176, 144);
        EXPECT_EQ(rec_->Play(surface_), 1);
        EXPECT_TRUE(zolp_test::wait_until([&] { return rec_->IsAtEnd(); }));
        return rec_->GetFedUnits();
    }

    zolp_test::TempDir dir_;
    HWND surface_ = nullptr;
    std::unique_ptr<CCompressRec> rec_;
};

TEST_F(CompressRec, OpenReadsTheWholeIndexAndKeepsTheBlockClock) {
    BlockSpec spec = small_block();
    spec.zero_entries = 2;
    BlockInfo info;
    std::string path = Write(spec, &info);
    CCompressRec rec;
    ASSERT_EQ(rec.OpenBlockFile(path.c_str(), 3), 1);
    ASSERT_EQ(rec.GetIndex().size(), 6u) << "zero-offset entries are kept";
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(rec.GetIndex()[i].nOffset, info.entries[i].nOffset);
    EXPECT_EQ(rec.GetStartTime(), kStart);
    EXPECT_EQ(rec.GetEndTime(), info.entries.back().nTime);
    EXPECT_EQ(rec.GetCurChannel(), 3u);
    EXPECT_EQ(rec.GetWidth(), 0u);
    EXPECT_EQ(rec.GetHeight(), 0u);
    EXPECT_EQ(rec.GetCurTime(), 0u);

    CCompressRec missing;
    EXPECT_EQ(missing.OpenBlockFile(dir_.file("missing.tmm").c_str(), 0), 0);
    const std::string too_long = "/" + std::string(259, 'a');
    EXPECT_EQ(missing.OpenBlockFile(too_long.c_str(), 0), 0);
}

TEST_F(CompressRec, ReadingFeedsVideoOnlyAndResynchronisesPastDamage) {
    struct Case {
        const char* name;
        AudioKind audio;
        int extra_type_frames;
        std::vector<BlockDamageOp> damage;
        int oversized_at;  // block frame whose data length becomes 409601; -1 none
        uint32_t fed;
        int jump_to_entry;  // index entry of the trace line; -1 none
    };
    const Case cases[] = {
        {"voice audio and type-3 frames dropped", AudioKind::kVoice, 1, {}, -1, 40, -1},
        // Ten stray bytes leave a length of 0 where the header is looked for: the type text is
        // wrong and the search goes on byte by byte. Past twenty, the stray bytes themselves are
        // the length, too large a one: reading goes on at the next index entry.
        {"10 stray bytes", AudioKind::kNone, 0, {{BlockDamage::kStrayBytes, 5, 10}}, -1, 40, -1},
        {"37 stray bytes", AudioKind::kNone, 0, {{BlockDamage::kStrayBytes, 5, 37}}, -1, 35, 1},
        {"wrong type text", AudioKind::kNone, 0, {{BlockDamage::kWrongTypeText, 9, 0}}, -1, 39, -1},
        {"oversized frame", AudioKind::kNone, 0, {}, 5, 35, 1},
        {"oversized frame after the last entry", AudioKind::kNone, 0, {}, 35, 35, -1},
        {"file cut inside a frame",
         AudioKind::kNone,
         0,
         {{BlockDamage::kTruncate, 20, 100}},
         -1,
         20,
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockSpec spec = small_block(c.audio);
        spec.extra_type_frames = c.extra_type_frames;
        spec.damage = c.damage;
        BlockInfo info;
        std::string path = Write(spec, &info, "case.tmm");
        if (c.oversized_at >= 0) set_data_length(path, info.frames[c.oversized_at].offset, 409601);
        zolp::DebugCapture trace;
        EXPECT_EQ(PlayToEnd(path), c.fed);
        char line[64];
        std::snprintf(line, sizeof(line), "跳帧 file pos 0x%x\n",
                      c.jump_to_entry >= 0 ? info.entries[c.jump_to_entry].nOffset : 0u);
        EXPECT_EQ(trace.count(zolp::to_gbk(line)), c.jump_to_entry >= 0 ? 1u : 0u);
        EXPECT_FALSE(trace.contains(zolp::to_gbk("跳帧")) && c.jump_to_entry < 0) << trace.text();
        rec_->Stop();
        rec_.reset();
    }
}

TEST_F(CompressRec, RepositioningGoesOnFromTheEntryAfterTheTime) {
    BlockSpec spec = small_block();
    spec.zero_entries = 1;
    BlockInfo info;
    std::string path = Write(spec, &info);
    const uint32_t data = info.header.dwFrameDataOffset;
    auto moved_to = [&](int entry) {
        char line[32];
        std::snprintf(line, sizeof(line), "0x%x \n", info.entries[entry].nOffset - data);
        return std::string(line);
    };
    struct Case {
        const char* name;
        bool by_time;
        uint32_t value;
        int result;
        int entry;  // where reading goes on; -1: it does not move
    };
    const Case cases[] = {
        {"time of entry 1", true, kStart + 1, 1, 2},
        {"time of entry 0", true, kStart, 1, 1},
        {"time of the last entry", true, kStart + 3, 1, -1},
        {"time before the begin", true, kStart - 1, 0, -1},
        {"time after the end", true, kStart + 4, 0, -1},
        {"key frame 3", false, 3, 1, 3},
        {"zero-offset entry", false, 4, 0, -1},
        {"past the index", false, 5, 0, -1},
    };
    CCompressRec rec;
    ASSERT_EQ(rec.OpenBlockFile(path.c_str(), 0), 1);
    // The end time is that of the last entry, the zero-offset one (time 0): give it a file
    // without it for the time cases.
    BlockInfo plain;
    std::string plain_path = Write(small_block(), &plain, "plain.tmm");
    CCompressRec timed;
    ASSERT_EQ(timed.OpenBlockFile(plain_path.c_str(), 0), 1);
    ASSERT_EQ(timed.GetEndTime(), kStart + 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zolp::DebugCapture trace;
        const int result = c.by_time ? timed.SetPlayTime(c.value) : rec.SetPlayIFrames(c.value);
        EXPECT_EQ(result, c.result);
        if (c.entry >= 0)
            EXPECT_EQ(trace.count(moved_to(c.entry)), 1u) << trace.text();
        else
            EXPECT_FALSE(trace.contains("llseek")) << trace.text();
    }
}

TEST_F(CompressRec, ARepositionBeforePlayIsWherePlayStarts) {
    BlockInfo info;
    std::string path = Write(small_block(), &info);
    rec_ = std::make_unique<CCompressRec>();
    ASSERT_EQ(rec_->OpenBlockFile(path.c_str(), 0), 1);
    ASSERT_EQ(rec_->SetPlayIFrames(2), 1);
    surface_ = zolp::video::create_memory_surface(176, 144);
    ASSERT_EQ(rec_->Play(surface_), 1);
    ASSERT_TRUE(zolp_test::wait_until([&] { return rec_->IsAtEnd(); }));
    EXPECT_EQ(rec_->GetFedUnits(), 20u) << "frames 20 to 39";
}

TEST_F(CompressRec, AFilePlayedToItsEndPlaysAgainFromAKeyFrame) {
    BlockInfo info;
    std::string path = Write(small_block(), &info);
    ASSERT_EQ(PlayToEnd(path), 40u);
    ASSERT_EQ(rec_->SetPlayTime(kStart + 1), 1);  // on from entry 2: 20 more frames
    EXPECT_TRUE(zolp_test::wait_until([&] { return rec_->GetFedUnits() == 60; }))
        << rec_->GetFedUnits();
    EXPECT_TRUE(zolp_test::wait_until([&] { return rec_->IsAtEnd(); }));
    EXPECT_TRUE(zolp_test::wait_until([&] { return rec_->GetCurTime() == kStart + 3; }));
}

}  // namespace
