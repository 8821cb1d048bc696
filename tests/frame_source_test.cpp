// The frame sources: for each format, a damaged, a truncated and a sparse file give the frames
// the writer put there, in order, with the end or the damage where the readers stop; and each
// damage rule a reader can set.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "playsdk/source/array_source.h"
#include "playsdk/source/block_file_source.h"
#include "playsdk/source/recording_source.h"
#include "support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using zolp::source::Next;
using zolp::source::SourceUnit;

enum class Format { kRecording, kBlockFile, kArray };
enum class Shape { kDamaged, kTruncated, kSparse };

struct Case {
    const char* name;
    Format format;
    Shape shape;
};

// A frame the source must give: where it starts and its bytes behind the unit head.
struct Expected {
    int64_t offset = 0;
    std::vector<unsigned char> payload;
};

struct Fixture {
    std::vector<std::string> paths;
    std::vector<Expected> frames;  // over all files, in order
    Next last = Next::kEnd;        // how the last file ends
};

std::vector<unsigned char> read_at(const std::string& path, int64_t at, size_t len) {
    std::vector<unsigned char> out(len);
    std::ifstream in(path, std::ios::binary);
    in.seekg(at);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(len));
    out.resize(static_cast<size_t>(in.gcount()));
    return out;
}

// Copies `from` to `to` with a hole of `hole` bytes (never written) at `at`.
void copy_with_hole(const std::string& from, const std::string& to, int64_t at, int64_t hole) {
    const int64_t size = static_cast<int64_t>(read_at(from, 0, 1u << 30).size());
    std::vector<unsigned char> head = read_at(from, 0, static_cast<size_t>(at));
    std::vector<unsigned char> tail = read_at(from, at, static_cast<size_t>(size - at));
    std::ofstream out(to, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()),
              static_cast<std::streamsize>(head.size()));
    out.seekp(at + hole);
    out.write(reinterpret_cast<const char*>(tail.data()),
              static_cast<std::streamsize>(tail.size()));
}

zolp::writer::MediaSpec small_media() {
    zolp::writer::MediaSpec media;
    media.frame_count = 30;
    media.gop = 5;
    media.width = 176;
    media.height = 144;
    return media;
}

void make_recording(const zolp_test::TempDir& dir, Shape shape, Fixture* fx) {
    zolp::writer::RecordingSpec spec;
    spec.media = small_media();
    if (shape == Shape::kDamaged)
        spec.damage = {{zolp::writer::RecordDamage::kStrayBytes, 3, 17},
                       {zolp::writer::RecordDamage::kWrongTypeText, 6, 0},
                       {zolp::writer::RecordDamage::kOversizedSize, 9, 0}};
    const std::string written = dir.file("written.tmm");
    zolp::writer::RecordingInfo info;
    ASSERT_TRUE(zolp::writer::write_recording(written, spec, &info));
    const std::string path = dir.file("recording.tmm");
    int64_t cut = -1;      // truncated: the file ends inside this record's payload
    int64_t hole_at = -1;  // sparse: a hole before this record
    const int64_t kHole = 1 << 20;
    if (shape == Shape::kTruncated) cut = info.records[20].offset + 100;
    if (shape == Shape::kSparse) hole_at = info.records[12].offset;
    if (hole_at >= 0) {
        copy_with_hole(written, path, hole_at, kHole);
    } else {
        std::vector<unsigned char> all = read_at(written, 0, 1u << 30);
        if (cut >= 0) all.resize(static_cast<size_t>(cut));
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(all.data()),
                   static_cast<std::streamsize>(all.size()));
    }
    fx->paths = {path};
    for (const zolp::writer::RecordInfo& r : info.records) {
        if (!r.valid) continue;
        if (cut >= 0 && r.offset + 4 + r.nSize > cut) {
            fx->last = Next::kPending;  // its head is there, its payload is not yet
            break;
        }
        Expected e;
        e.offset = r.offset + (hole_at >= 0 && r.offset >= hole_at ? kHole : 0);
        e.payload = read_at(written, r.offset + 4 + 2 * zolp::rec::kFrameHeadSize,
                            static_cast<size_t>(r.nSize - 2 * zolp::rec::kFrameHeadSize));
        fx->frames.push_back(e);
    }
}

void make_block(const std::string& path, Shape shape, Fixture* fx) {
    zolp::writer::BlockSpec spec;
    spec.media = small_media();
    if (shape == Shape::kDamaged)
        spec.damage = {{zolp::writer::BlockDamage::kStrayBytes, 3, 23},
                       {zolp::writer::BlockDamage::kWrongTypeText, 7, 0}};
    if (shape == Shape::kTruncated) spec.damage = {{zolp::writer::BlockDamage::kTruncate, 18, 100}};
    if (shape == Shape::kSparse) spec.position_track = true;  // frames, then a hole, then a track
    zolp::writer::BlockInfo info;
    ASSERT_TRUE(zolp::writer::write_block_file(path, spec, &info));
    fx->paths.push_back(path);
    fx->last = Next::kEnd;
    for (const zolp::writer::BlockFrameRecord& f : info.frames) {
        if (!f.valid) {
            // A header whose data runs past the end of the file: the frames end there.
            if (shape == Shape::kTruncated) fx->last = Next::kDamage;
            continue;
        }
        Expected e;
        e.offset = f.offset;
        e.payload = read_at(path, f.offset + zolp::block::kFrameHeaderSize, f.data_len);
        fx->frames.push_back(e);
    }
}

// Reads a source to its end; the frames given and how it ended.
template <typename Source>
Next read_all(Source& source, std::vector<Expected>* got) {
    SourceUnit unit;
    for (;;) {
        const Next n = source.NextUnit(&unit);
        if (n != Next::kUnit) return n;
        if (!unit.played) continue;
        Expected e;
        e.offset = unit.offset;
        e.payload.assign(unit.payload(), unit.payload() + unit.payload_size());
        got->push_back(e);
    }
}

class FrameSources : public ::testing::TestWithParam<Case> {};

TEST_P(FrameSources, GiveTheWrittenFramesInOrderAndStopWhereTheReadersStop) {
    const Case& c = GetParam();
    zolp_test::TempDir dir;
    Fixture fx;
    std::vector<Expected> got;
    Next last = Next::kUnit;
    if (c.format == Format::kRecording) {
        make_recording(dir, c.shape, &fx);
        const int fd = zolp::file_open_read(fx.paths[0].c_str());
        ASSERT_GE(fd, 0);
        zolp::source::RecordingSource source(fd);
        last = read_all(source, &got);
        zolp::file_close(fd);
    } else if (c.format == Format::kBlockFile) {
        make_block(dir.file("block.tmm"), c.shape, &fx);
        const int fd = zolp::file_open_read(fx.paths[0].c_str());
        ASSERT_GE(fd, 0);
        zolp::block::BlockFileLayout layout;
        ASSERT_TRUE(zolp::block::read_layout(fd, &layout));
        zolp::source::BlockFileSource source(fd, layout, {});
        last = read_all(source, &got);
        // Parked at the end (also after damage): asked again, it ends at once.
        SourceUnit unit;
        EXPECT_EQ(source.NextUnit(&unit), Next::kEnd);
        EXPECT_EQ(source.Position(), source.Limit());
        zolp::file_close(fd);
    } else {
        // An array of the shape's file between two clean ones: each file ends by its own rule.
        make_block(dir.file("a.tmm"), Shape::kSparse == c.shape ? Shape::kDamaged : Shape::kSparse,
                   &fx);
        make_block(dir.file("b.tmm"), c.shape, &fx);
        std::vector<TBlockFileTable> tables(2);
        std::vector<TBlockFileTable*> pointers;
        for (size_t i = 0; i < tables.size(); ++i) {
            std::memset(&tables[i], 0, sizeof(tables[i]));
            std::strcpy(tables[i].szFilePath, fx.paths[i].c_str());
            pointers.push_back(&tables[i]);
        }
        zolp::source::ArraySource source(pointers, zolp::block::ScanCancel(), true);
        for (size_t i = 0; i < pointers.size(); ++i) {
            ASSERT_TRUE(source.OpenIndexed(i, "test"));
            last = read_all(source, &got);
        }
    }
    ASSERT_EQ(got.size(), fx.frames.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].offset, fx.frames[i].offset) << "frame " << i;
        EXPECT_TRUE(got[i].payload == fx.frames[i].payload) << "frame " << i;
    }
    EXPECT_EQ(static_cast<int>(last), static_cast<int>(fx.last));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FrameSources,
    ::testing::Values(Case{"RecordingDamaged", Format::kRecording, Shape::kDamaged},
                      Case{"RecordingTruncated", Format::kRecording, Shape::kTruncated},
                      Case{"RecordingSparse", Format::kRecording, Shape::kSparse},
                      Case{"BlockDamaged", Format::kBlockFile, Shape::kDamaged},
                      Case{"BlockTruncated", Format::kBlockFile, Shape::kTruncated},
                      Case{"BlockSparse", Format::kBlockFile, Shape::kSparse},
                      Case{"ArrayDamaged", Format::kArray, Shape::kDamaged},
                      Case{"ArrayTruncated", Format::kArray, Shape::kTruncated},
                      Case{"ArraySparse", Format::kArray, Shape::kSparse}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A recording read while it is written: the record the file does not hold whole yet is given
// once the file has it.
TEST(RecordingSource, AGrowingFileGivesTheRecordOnceItIsWhole) {
    zolp_test::TempDir dir;
    Fixture fx;
    make_recording(dir, Shape::kTruncated, &fx);
    const int fd = zolp::file_open_read(fx.paths[0].c_str());
    ASSERT_GE(fd, 0);
    zolp::source::RecordingSource source(fd, {true, true});
    std::vector<Expected> got;
    ASSERT_EQ(read_all(source, &got), Next::kPending);
    const size_t before = got.size();
    std::vector<unsigned char> rest = read_at(dir.file("written.tmm"), 0, 1u << 30);
    std::ofstream(fx.paths[0], std::ios::binary)
        .write(reinterpret_cast<const char*>(rest.data()),
               static_cast<std::streamsize>(rest.size()));
    EXPECT_EQ(read_all(source, &got), Next::kEnd);
    EXPECT_GT(got.size(), before);
    zolp::file_close(fd);
}

// A header whose length no reader takes, in the middle of a clean file: the players end there,
// the probe passes over it, the compressed path goes on at the next key frame.
TEST(BlockFileSource, EachDamageRuleTakesAnOversizedFrameItsOwnWay) {
    zolp_test::TempDir dir;
    const std::string path = dir.file("block.tmm");
    zolp::writer::BlockSpec spec;
    spec.media = small_media();
    zolp::writer::BlockInfo info;
    ASSERT_TRUE(zolp::writer::write_block_file(path, spec, &info));
    const size_t bad = 7;
    {
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        const uint32_t huge = 0x7fffffffu;
        f.seekp(info.frames[bad].offset + 16);
        f.write(reinterpret_cast<const char*>(&huge), sizeof(huge));
    }
    int64_t next_key = -1;
    for (const index_entry_st& e : info.entries)
        if (next_key < 0 && e.nOffset > info.frames[bad].offset) next_key = e.nOffset;
    ASSERT_GT(next_key, 0);

    struct Rule {
        zolp::source::BlockDamage damage;
        std::vector<Next> ends;  // the answers other than units, in order
        size_t resume;           // the first frame after the damaged one that is given
    } rules[] = {
        {zolp::source::BlockDamage::kEndsFrames, {Next::kDamage}, info.frames.size()},
        {zolp::source::BlockDamage::kSkipsHeader, {Next::kEnd}, bad + 1},
        {zolp::source::BlockDamage::kNextKeyFrame, {Next::kDamage, Next::kEnd}, 0},
    };
    for (size_t i = 0; i < info.frames.size(); ++i)
        if (info.frames[i].offset == next_key) rules[2].resume = i;
    for (const Rule& rule : rules) {
        SCOPED_TRACE(static_cast<int>(rule.damage));
        const int fd = zolp::file_open_read(path.c_str());
        ASSERT_GE(fd, 0);
        zolp::block::BlockFileLayout layout;
        ASSERT_TRUE(zolp::block::read_layout(fd, &layout));
        zolp::source::BlockSourceSettings settings;
        settings.damage = rule.damage;
        zolp::source::BlockFileSource source(fd, layout, settings);
        std::vector<int64_t> offsets;
        std::vector<Next> ends;
        SourceUnit unit;
        for (int guard = 0; guard < 1000; ++guard) {
            const Next n = source.NextUnit(&unit);
            if (n == Next::kUnit) {
                offsets.push_back(unit.offset);
                continue;
            }
            ends.push_back(n);
            if (n == Next::kEnd || rule.damage == zolp::source::BlockDamage::kEndsFrames) break;
        }
        std::vector<int64_t> want;
        for (size_t i = 0; i < bad; ++i) want.push_back(info.frames[i].offset);
        for (size_t i = rule.resume; i < info.frames.size(); ++i)
            want.push_back(info.frames[i].offset);
        EXPECT_EQ(offsets, want);
        EXPECT_EQ(ends, rule.ends);
        zolp::file_close(fd);
    }
}

// Seeking: to an index entry, and to a time (the key frame at or before it).
TEST(BlockFileSource, SeeksToAnEntryAndToTheKeyFrameBeforeATime) {
    zolp_test::TempDir dir;
    const std::string path = dir.file("block.tmm");
    zolp::writer::BlockSpec spec;
    spec.media = small_media();
    spec.media.frame_count = 100;
    spec.media.gop = 20;
    zolp::writer::BlockInfo info;
    ASSERT_TRUE(zolp::writer::write_block_file(path, spec, &info));
    ASSERT_GE(info.entries.size(), 4u);
    const int fd = zolp::file_open_read(path.c_str());
    ASSERT_GE(fd, 0);
    zolp::block::BlockFileLayout layout;
    ASSERT_TRUE(zolp::block::read_layout(fd, &layout));
    zolp::source::BlockSourceSettings settings;
    settings.picture_times = true;
    zolp::source::BlockFileSource source(fd, layout, settings);
    SourceUnit unit;
    ASSERT_TRUE(source.SeekEntry(2));
    ASSERT_EQ(source.NextUnit(&unit), Next::kUnit);
    EXPECT_EQ(unit.offset, info.entries[2].nOffset);
    EXPECT_TRUE(unit.key);
    const int64_t key3 = source.KeyFrameMs(3);
    ASSERT_GT(key3, source.FirstMs());
    EXPECT_EQ(unit.picture_ms, source.KeyFrameMs(2));
    struct {
        int64_t ms;
        size_t entry;
    } times[] = {{key3, 3}, {key3 - 1, 2}, {key3 + 1, 3}, {source.FirstMs() - 5000, 0}};
    for (const auto& t : times) {
        ASSERT_TRUE(source.SeekTime(t.ms));
        ASSERT_EQ(source.NextUnit(&unit), Next::kUnit);
        EXPECT_EQ(unit.offset, info.entries[t.entry].nOffset) << t.ms;
    }
    zolp::file_close(fd);
}

}  // namespace
