// The writer's block files parse back with the readers (head, tables, index, frames, track),
// decode with the reference tool in both codings, and carry the requested damage.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "playsdk/decode/unreferenced_picture.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/formats/position_record.h"
#include "support/ffmpeg_cli.h"
#include "support/reference_pictures.h"
#include "support/temp_dir.h"
#include "writer/zolp_writer.h"

namespace {

using namespace zolp;
using namespace zolp::block;
using namespace zolp::writer;

using zolp_test::have_tool;

// Gives one comma-separated line, such as h264,352,288,10, that callers compare as a whole.
std::string probe_stream(const std::string& path) {
    return zolp_test::ffprobe_video(path, "codec_name,width,height,nb_read_frames");
}

// Walks the block frames from the frame-data offset the way the readers do: header, data,
// and a one-byte step after any header without a frame type text.
struct Frame {
    // Where the header was found, which lies past the previous frame's end when stray bytes were
    // skipped.
    int64_t offset;
    TBlockFrameHeader header;
    std::vector<unsigned char> data;
};
// Reports no error: a failed scan, a frame reaching past end or a short read just ends the list.
// Callers have to compare the number or the offsets of the frames with what the writer reported.
std::vector<Frame> walk_frames(int fd, int64_t from, int64_t end) {
    std::vector<Frame> out;
    int64_t pos = from;
    while (pos + kFrameHeaderSize <= end) {
        Frame f;
        f.offset = scan_frame_header(fd, pos, &f.header);
        // The scan may have moved past pos, so the bound is checked again from the found offset,
        // now with the data length. This comes before the resize, so a length that runs past end
        // is neither allocated nor read.
        if (f.offset < 0 || f.offset + kFrameHeaderSize + f.header.nDataLen > end) break;
        f.data.resize(f.header.nDataLen);
        if (f.header.nDataLen > 0) {
            file_seek(fd, f.offset + kFrameHeaderSize, 0);
            if (file_read(fd, f.data.data(), f.header.nDataLen) != f.header.nDataLen) break;
        }
        pos = f.offset + kFrameHeaderSize + f.header.nDataLen;
        out.push_back(std::move(f));
    }
    return out;
}

// Ten pictures in groups of five put key frames at pictures 0 and 5, hence the two index entries
// that the tests below count on.
BlockSpec small_spec(VideoCodec codec) {
    BlockSpec s;
    s.media.codec = codec;
    s.media.frame_count = 10;
    s.media.gop = 5;
    return s;
}

class WriterBlockCodec : public ::testing::TestWithParam<VideoCodec> {};

TEST_P(WriterBlockCodec, ParsesBackAndDecodes) {
    const VideoCodec codec = GetParam();
    if (encoder_name(codec).empty()) GTEST_SKIP() << "FFmpeg has no encoder for this coding";
    zolp_test::TempDir dir;
    std::string path = dir.file("block.tmm");
    BlockInfo info;
    std::string error;
    ASSERT_TRUE(write_block_file(path, small_spec(codec), &info, &error)) << error;

    int fd = file_open_read(path.c_str());
    ASSERT_GE(fd, 0);
    BlockFileLayout layout;
    ASSERT_TRUE(read_layout(fd, &layout, &error)) << error;
    EXPECT_EQ(std::memcmp(&layout.header, &info.header, sizeof(info.header)), 0);
    // The unary plus makes a plain value of the field, so the macro's reference parameters bind to
    // a copy and not to the field inside the header.
    EXPECT_EQ(+layout.header.dwCodingMark, codec == VideoCodec::kH265 ? 5u : 0u);
    // Ten pictures at 25 per second, 40 ms each.
    EXPECT_EQ(+layout.header.dwDuration, 400u);
    // The stored start time is 28800 s, or eight hours, ahead of the base time. The frames' nTime
    // carries the same shift, while their nTimeStamp below does not.
    EXPECT_EQ(layout.info.StartTime(), 1700000000u + 28800u);
    EXPECT_EQ(+layout.info.nFrameRate, 25);
    EXPECT_EQ(+layout.info.nWidth, 352);
    EXPECT_EQ(+layout.info.nHeight, 288);
    // A 12-byte index header and two entries of 20 bytes: 52 bytes.
    EXPECT_EQ(+layout.header.dwIndexLength, 12u + 2u * 20u);
    ASSERT_EQ(layout.entries.size(), 2u);
    EXPECT_EQ(layout.index_header.nCount, 2u);

    std::vector<Frame> frames =
        walk_frames(fd, layout.header.dwFrameDataOffset, layout.header.dwFrameDataEnd);
    // Must stop the test on a mismatch, since the loop indexes info.frames with the positions of
    // frames.
    ASSERT_EQ(frames.size(), info.frames.size());
    std::vector<unsigned char> stream;
    size_t entry = 0;
    int video = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        EXPECT_EQ(f.offset, info.frames[i].offset);
        EXPECT_EQ(f.header.nFrameType, info.frames[i].type);
        if (f.header.nFrameType == kFrameTypeAudio) {
            EXPECT_EQ(std::memcmp(f.header.szType, "AFRAME", 6), 0);
            ASSERT_GE(f.data.size(), 8u);
            EXPECT_EQ(f.data[1], 0x01);
            // Byte 2 counts 16-bit words including the two words of decoder state, and 8 bytes of
            // head and state come before the codes. With 82 there, the frame has 8 + 2 * 80 = 168
            // bytes.
            EXPECT_EQ(f.data.size(), 8u + 2u * (f.data[2] - 2u));
            // Voice data must stay out of the video stream and must not advance the picture count,
            // from which types and times are derived.
            continue;
        }
        // Key frames are exactly the index entries, in order, with their times.
        if (f.header.nFrameType == kFrameTypeKey) {
            ASSERT_LT(entry, layout.entries.size());
            EXPECT_EQ(layout.entries[entry].nOffset, f.offset);
            EXPECT_EQ(layout.entries[entry].nTime, f.header.nTime);
            ++entry;
        }
        EXPECT_EQ(f.header.nFrameType, video % 5 == 0 ? kFrameTypeKey : kFrameTypeOther);
        // Whole seconds: the ten pictures all fall within the first second, so video / 25 is 0 for
        // each.
        EXPECT_EQ(f.header.nTime, 1700028800u + video / 25);
        // Microseconds, 40000 per picture: picture 3 is 120000 after the base time.
        EXPECT_EQ(f.header.nTimeStamp, 1700000000ull * 1000000u + video * 40000u);
        stream.insert(stream.end(), f.data.begin(), f.data.end());
        ++video;
    }
    file_close(fd);
    // The loop checks key frames against entries; this makes sure that no entry was left without a
    // key frame.
    EXPECT_EQ(entry, 2u);
    EXPECT_EQ(video, 10);

    // Skipped only here, so the layout and frame checks above also run on machines without
    // ffprobe.
    if (!have_tool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    std::string raw = dir.file(codec == VideoCodec::kH265 ? "s.hevc" : "s.h264");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before ffprobe reads it.
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()),
               static_cast<std::streamsize>(stream.size()));
    EXPECT_EQ(probe_stream(raw),
              std::string(codec == VideoCodec::kH265 ? "hevc" : "h264") + ",352,288,10");
}

INSTANTIATE_TEST_SUITE_P(Codings, WriterBlockCodec,
                         ::testing::Values(VideoCodec::kH264, VideoCodec::kH265),
                         [](const ::testing::TestParamInfo<VideoCodec>& p) {
                             // Readable test name suffixes in place of the default 0 and 1;
                             // GoogleTest accepts only letters, digits and underscores here.
                             return p.param == VideoCodec::kH264 ? std::string("h264")
                                                                 : std::string("h265");
                         });

TEST(WriterBlock, SameSpecGivesTheSameBytes) {
    zolp_test::TempDir dir;
    BlockSpec spec = small_spec(VideoCodec::kH265);
    spec.zero_entries = 2;
    ASSERT_TRUE(write_block_file(dir.file("a.tmm"), spec, nullptr));
    ASSERT_TRUE(write_block_file(dir.file("b.tmm"), spec, nullptr));
    std::ifstream a(dir.file("a.tmm"), std::ios::binary), b(dir.file("b.tmm"), std::ios::binary);
    std::string sa((std::istreambuf_iterator<char>(a)), {}),
        sb((std::istreambuf_iterator<char>(b)), {});
    // Two files that could not be read would give equal empty strings.
    EXPECT_FALSE(sa.empty());
    EXPECT_EQ(sa, sb);
}

TEST(WriterBlock, IndexNumbersZeroEntriesMarksAndExtraTypes) {
    zolp_test::TempDir dir;
    BlockSpec spec = small_spec(VideoCodec::kH264);
    spec.index_start = 5;
    spec.zero_entries = 3;
    spec.extra_type_frames = 1;
    spec.coding_mark_value = 7;
    spec.duration_ms = 61999;
    // Without voice frames between the pictures, the frame just before an extra one can be checked
    // to be the key frame.
    spec.media.audio = AudioKind::kNone;
    BlockInfo info;
    std::string path = dir.file("block_index.tmm");
    ASSERT_TRUE(write_block_file(path, spec, &info));
    int fd = file_open_read(path.c_str());
    BlockFileLayout layout;
    ASSERT_TRUE(read_layout(fd, &layout));
    EXPECT_EQ(layout.index_header.nStart, 5u);
    // Two key frames and three zero entries make five entries. Numbered from 5 they are 5 to 9, so
    // nEnd is one past the last number.
    EXPECT_EQ(layout.index_header.nEnd, 10u);
    EXPECT_EQ(layout.index_header.nCount, 5u);
    ASSERT_EQ(layout.entries.size(), 5u);
    EXPECT_NE(layout.entries[1].nOffset, 0u);
    // Entries 0 and 1 belong to the key frames; the three asked-for zero entries follow them.
    for (size_t i = 2; i < 5; ++i) EXPECT_EQ(layout.entries[i].nOffset, 0u);
    // Mark and duration are stored as given, even though the pictures are H.264 and ten of them
    // last 400 ms.
    EXPECT_EQ(+layout.header.dwCodingMark, 7u);
    EXPECT_EQ(+layout.header.dwDuration, 61999u);
    std::vector<Frame> frames =
        walk_frames(fd, layout.header.dwFrameDataOffset, layout.header.dwFrameDataEnd);
    file_close(fd);
    int extra = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].header.nFrameType != 3) continue;
        ++extra;
        // Keeps frames[i - 1] within the vector.
        ASSERT_GT(i, 0u);
        EXPECT_EQ(frames[i - 1].header.nFrameType, kFrameTypeKey);  // right after a key frame
    }
    // One extra frame for each of the two key frames.
    EXPECT_EQ(extra, 2);

    spec.media.codec = VideoCodec::kH265;
    spec.coding_mark_value = 0;
    spec.coding_mark = false;
    if (encoder_name(VideoCodec::kH265).empty())
        GTEST_SKIP() << "FFmpeg has no H.265 encoder: the mark of an unmarked H.265 file was not "
                        "checked";
    ASSERT_TRUE(write_block_file(path, spec, &info));
    // An unmarked H.265 file carries 0 instead of 5, the same mark that an H.264 file has.
    EXPECT_EQ(+info.header.dwCodingMark, 0u);
}

TEST(WriterBlock, PositionTrackAlongTheRoute) {
    zolp_test::TempDir dir;
    BlockSpec spec = small_spec(VideoCodec::kH264);
    // Twenty pictures in groups of five give four key frames, and the track has four records to
    // match.
    spec.media.frame_count = 20;
    spec.position_track = true;
    spec.index_start = 2;
    spec.route_from = {22.5, 114.0};
    spec.route_to = {22.8, 114.3};
    BlockInfo info;
    std::string path = dir.file("block_track.tmm");
    ASSERT_TRUE(write_block_file(path, spec, &info));
    int fd = file_open_read(path.c_str());
    // The track ends the file: a 12-byte header and four records of 80 bytes, 332 bytes from the
    // track offset.
    ASSERT_EQ(file_size(fd), static_cast<int64_t>(kPositionTrackOffset) + 12 + 4 * 80);
    unsigned char raw[12 + 4 * 80];
    ASSERT_EQ(file_seek(fd, kPositionTrackOffset, 0), kPositionTrackOffset);
    ASSERT_EQ(file_read(fd, raw, sizeof(raw)), static_cast<int64_t>(sizeof(raw)));
    file_close(fd);
    TBlockIndexHeader th = TBlockIndexHeader::Parse(raw);
    EXPECT_TRUE(track_header_consistent(th));
    // The track is numbered from index_start, like the frame index.
    EXPECT_EQ(th.nStart, 2u);
    EXPECT_EQ(track_record_count(th), 4u);
    TM_APP_BUSINFO first = TM_APP_BUSINFO::Parse(raw + 12);
    // Record 3, the last, starts 12 + 240 = 252 bytes into the track. First and last record lie on
    // the two ends of the route.
    TM_APP_BUSINFO last = TM_APP_BUSINFO::Parse(raw + 12 + 3 * 80);
    EXPECT_NEAR(first.LatitudeDegrees(), 22.5, 1e-4);
    EXPECT_NEAR(first.LongitudeDegrees(), 114.0, 1e-4);
    EXPECT_NEAR(last.LatitudeDegrees(), 22.8, 1e-4);
    EXPECT_NEAR(last.LongitudeDegrees(), 114.3, 1e-4);
    EXPECT_FALSE(first.SpeedText().empty());
    // Guards the access to track[3] below.
    ASSERT_EQ(info.track.size(), 4u);
    EXPECT_EQ(std::memcmp(&info.track[3], &last, sizeof(last)), 0);

    spec.track_inconsistent = true;
    ASSERT_TRUE(write_block_file(path, spec, &info));
    fd = file_open_read(path.c_str());
    file_seek(fd, kPositionTrackOffset, 0);
    // The header alone decides consistency, so its 12 bytes are all that is read again.
    file_read(fd, raw, 12);
    file_close(fd);
    EXPECT_FALSE(track_header_consistent(TBlockIndexHeader::Parse(raw)));
}

TEST(WriterBlock, DamageIsWhereItWasAskedFor) {
    zolp_test::TempDir dir;
    std::string path = dir.file("block_damaged.tmm");
    BlockSpec spec = small_spec(VideoCodec::kH264);
    // The first number is the frame's place in info.frames. Here 10 stray bytes go in front of
    // frame 3, and frame 6 loses its type text.
    spec.damage = {{BlockDamage::kStrayBytes, 3, 10}, {BlockDamage::kWrongTypeText, 6, 0}};
    BlockInfo info;
    ASSERT_TRUE(write_block_file(path, spec, &info));
    int fd = file_open_read(path.c_str());
    std::vector<Frame> frames =
        walk_frames(fd, info.header.dwFrameDataOffset, info.header.dwFrameDataEnd);
    file_close(fd);
    // The walk must step over both kinds of damage and find the frames after them, so its offsets
    // have to equal those of the records still marked valid.
    std::vector<int64_t> want, got;
    for (const BlockFrameRecord& r : info.frames)
        if (r.valid) want.push_back(r.offset);
    for (const Frame& f : frames) got.push_back(f.offset);
    EXPECT_EQ(got, want);
    // Stray bytes leave frame 3 itself readable; the one frame lost is frame 6.
    EXPECT_EQ(want.size(), info.frames.size() - 1);
    // Frame 2 takes a 48-byte header and its data, then come the 10 stray bytes.
    EXPECT_EQ(info.frames[3].offset, info.frames[2].offset + 48 + info.frames[2].data_len + 10);

    spec.damage = {{BlockDamage::kTruncate, 4, 20}};
    ASSERT_TRUE(write_block_file(path, spec, &info));
    // Frame 4 is cut 20 bytes from its start, inside its 48-byte header. It is still recorded, so
    // there are five records, 0 to 4.
    ASSERT_EQ(info.frames.size(), 5u);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // Opened with ios::ate, the stream already stands at the end, so tellg gives the file size.
    EXPECT_EQ(static_cast<int64_t>(in.tellg()), info.frames[4].offset + 20);
}

TEST(WriterBlock, RefusesSpecsItCannotWrite) {
    zolp_test::TempDir dir;
    BlockSpec spec = small_spec(VideoCodec::kH264);
    std::string error;
    spec.media.width = 351;
    EXPECT_FALSE(write_block_file(dir.file("odd.tmm"), spec, nullptr, &error));
    EXPECT_FALSE(error.empty());
    // Each field is put back before the next one is spoiled, so every refusal has a single cause.
    spec.media.width = 352;
    spec.media.voice_codes = 7;
    EXPECT_FALSE(write_block_file(dir.file("codes.tmm"), spec, nullptr, &error));
    spec.media.voice_codes = 160;
    spec.media.fps = 0;
    EXPECT_FALSE(write_block_file(dir.file("fps.tmm"), spec, nullptr, &error));
}

TEST(WriterBlock, PicturesBeforeKeyFramesCanBeNonReferencePicturesThatDecodeAlike) {
    if (!have_tool("ffmpeg")) GTEST_SKIP() << "the ffmpeg tool is needed";
    zolp_test::TempDir dir;
    // Plain and with non-reference pictures; in both codings of the pictures' slices.
    for (const bool cavlc : {false, true}) {
        SCOPED_TRACE(cavlc ? "CAVLC" : "CABAC");
        BlockSpec spec = small_spec(VideoCodec::kH264);
        spec.media.frame_count = 12;
        spec.media.entropy_cavlc = cavlc;
        BlockInfo plain_info, marked_info;
        std::string error;
        const std::string plain = dir.file("plain.tmm"), marked = dir.file("marked.tmm");
        ASSERT_TRUE(write_block_file(plain, spec, &plain_info, &error)) << error;
        // The same spec with one flag changed, so any difference between the decoded pictures
        // comes from the marking.
        spec.media.unreferenced_before_key = true;
        ASSERT_TRUE(write_block_file(marked, spec, &marked_info, &error)) << error;
        // Frames 4 and 9 come before key frames, 11 is the last: those three, and no other,
        // are non-reference pictures.
        const std::vector<uint8_t> bytes = zolp_test::read_all(marked);
        std::vector<int> unreferenced;
        int video = 0;
        for (const BlockFrameRecord& f : marked_info.frames) {
            // Types 0 and 1 are the pictures; other frames are left out so that video matches the
            // picture numbers expected below.
            if (f.type > 1) continue;
            // A new checker for each picture, so that no result depends on the pictures before it.
            zolp::decode::UnreferencedPicture check(false);
            // The picture data starts after the 48-byte frame header.
            if (check.Check(bytes.data() + f.offset + 48, f.data_len))
                unreferenced.push_back(video);
            ++video;
        }
        EXPECT_EQ(unreferenced, (std::vector<int>{4, 9, 11}));
        // Only the marking changed: every picture decodes as in the plain file.
        const std::vector<uint8_t> want =
            zolp_test::block_reference_pictures(plain, plain_info, dir.path());
        const std::vector<uint8_t> got =
            zolp_test::block_reference_pictures(marked, marked_info, dir.path());
        // Twelve pictures of 352 x 288 with 3 bytes per pixel. Without this check two failed
        // decodes could compare equal as empty vectors.
        ASSERT_EQ(want.size(), size_t{352} * 288 * 3 * 12);
        // Compared as a bool, so a failure does not print megabytes of pixels.
        EXPECT_TRUE(got == want);
    }
    // H.265 has no such option.
    BlockSpec h265 = small_spec(VideoCodec::kH265);
    h265.media.unreferenced_before_key = true;
    std::string error;
    EXPECT_FALSE(write_block_file(dir.file("h265.tmm"), h265, nullptr, &error));
    // The message has to name the coding, so that a refusal for some other reason, such as a
    // lacking encoder, does not pass.
    EXPECT_NE(error.find("H.264 only"), std::string::npos) << error;
}

}  // namespace
