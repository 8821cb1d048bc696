// Playing recordings and block files with the player into a memory surface: every picture in
// order with its time, restarts, the block file's end, and the types that do not play.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/file_io.h"
#include "platform/tick_clock.h"
#include "platform/video_out/video_out.h"
#include "playsdk/engine/video_filter_h264.h"
#include "playsdk/player/play_sdk.h"
#include "support/descriptors.h"
#include "support/ffmpeg_cli.h"
#include "support/player_support.h"
#include "support/reference_pictures.h"
#include "support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using namespace zolp::writer;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new zolp_test::TickClockEnvironment);
using zolp_test::Shown;

bool wait_for_count(Shown& shown, size_t n, double timeout_ms = 15000) {
    return zolp_test::wait_until([&] { return shown.size() >= n; }, timeout_ms);
}

RecordingSpec cif_recording(int frames) {
    RecordingSpec spec;
    spec.media.frame_count = frames;
    spec.media.gop = 10;
    return spec;
}

std::vector<unsigned long> video_times(const RecordingInfo& info) {
    std::vector<unsigned long> t;
    for (const RecordInfo& r : info.records)
        if (r.valid && r.stream_kind == 11) t.push_back(r.time);
    return t;
}

TEST(PlayerPlay, RecordingPlaysEveryPictureInOrderAndMatchesTheReferenceDecode) {
    zolp_test::TempDir dir;
    std::string path = dir.file("rec.tmm");
    RecordingInfo info;
    std::string error;
    ASSERT_TRUE(write_recording(path, cif_recording(20), &info, &error)) << error;
    Shown shown(77);
    CPlaySDK player;
    player.SetPlayCallBack(&Shown::Callback, &shown, 77);
    ASSERT_EQ(player.OpenFile(path.c_str()), 1);
    HWND surface = zolp::video::create_memory_surface(352, 288);
    ASSERT_EQ(player.Play(surface), 1);
    std::vector<unsigned long> expected = video_times(info);
    ASSERT_TRUE(wait_for_count(shown, expected.size())) << shown.size() << " pictures";
    zolp::sleep_ms(100);  // nothing more may come
    EXPECT_EQ(shown.get(), expected);
    EXPECT_EQ(player.GetCurTime(), expected.back());
    EXPECT_EQ(player.GetPlayedTime(), info.records.back().time - player.GetStartTime());

    // The last picture shown is the reference decoder's last picture.
    std::string bmp = dir.file("last.bmp");
    EXPECT_EQ(player.GetPicture(bmp.c_str()), 0);
    std::string stream = dir.file("video.h264");
    ASSERT_TRUE(zolp_test::recording_stream(path, info, stream));
    std::string raw = dir.file("ref.raw");
    std::string cmd = "ffmpeg -nostdin -v error -y -i '" + stream +
                      "' -vf vflip -pix_fmt bgr24 -f rawvideo '" + raw + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::vector<uint8_t> ref = zolp_test::read_all(raw);
    const size_t frame_bytes = 352 * 288 * 3;
    ASSERT_EQ(ref.size(), frame_bytes * expected.size());
    std::vector<uint8_t> got = zolp_test::read_all(bmp);
    ASSERT_EQ(got.size(), frame_bytes + 54);
    size_t off = ref.size() - frame_bytes, close = 0;
    double sum = 0;
    for (size_t i = 0; i < frame_bytes; ++i) {
        int d = std::abs(static_cast<int>(got[54 + i]) - static_cast<int>(ref[off + i]));
        sum += d;
        if (d <= 10) ++close;
    }
    EXPECT_LT(sum / frame_bytes, 2.0);
    EXPECT_GT(static_cast<double>(close) / frame_bytes, 0.995);

    // Stop, then Play again: from the first frame once more.
    EXPECT_EQ(player.Stop(), 1);
    EXPECT_EQ(player.GetPlayedTime(), 0u);
    shown.clear();
    ASSERT_EQ(player.Play(surface), 1);
    ASSERT_TRUE(wait_for_count(shown, 3));
    EXPECT_EQ(shown.get().front(), expected.front());
    player.Stop();
    zolp::video::destroy_memory_surface(surface);
}

TEST(PlayerPlay, PlayTwiceStartsOneReadThreadAndPauseTraces) {
    zolp_test::TempDir dir;
    std::string path = dir.file("rec.tmm");
    RecordingInfo info;
    ASSERT_TRUE(write_recording(path, cif_recording(10), &info));
    Shown shown(77);
    CPlaySDK player;
    player.SetPlayCallBack(&Shown::Callback, &shown, 77);
    ASSERT_EQ(player.OpenFile(path.c_str()), 1);
    HWND surface = zolp::video::create_memory_surface(64, 48);
    ASSERT_EQ(player.Play(surface), 1);
    EXPECT_EQ(player.Play(surface), 1);  // only resumes the output
    ASSERT_TRUE(wait_for_count(shown, video_times(info).size()));
    zolp::sleep_ms(100);
    EXPECT_EQ(shown.get(), video_times(info));  // one read thread: every picture once
    zolp::DebugCapture capture;
    EXPECT_EQ(player.Pause(1), 1);
    EXPECT_EQ(capture.count("pause"), 1u);
    EXPECT_EQ(player.Pause(0), 1);
    EXPECT_EQ(player.SetVolume(0x8000), 0);
    EXPECT_EQ(player.PlaySound(), 1);
    EXPECT_EQ(player.StopSound(), 1);
    EXPECT_EQ(player.Refresh(), 0);
    player.Stop();
    zolp::video::destroy_memory_surface(surface);
}

TEST(PlayerPlay, TypesOtherThanEightDoNotPlay) {
    zolp_test::TempDir dir;
    for (int32_t type : {6, 7, 20}) {
        std::string path = dir.file("t" + std::to_string(type) + ".tmm");
        RecordingSpec spec = cif_recording(3);
        spec.ecr_type = type;
        ASSERT_TRUE(write_recording(path, spec, nullptr));
        CPlaySDK player;
        ASSERT_EQ(player.OpenFile(path.c_str()), 1);
        HWND surface = zolp::video::create_memory_surface(64, 48);
        EXPECT_EQ(player.Play(surface), 0) << type;
        EXPECT_FALSE(player.IsPlaying()) << type;
        EXPECT_EQ(player.Pause(1), 0) << type;
        zolp::video::destroy_memory_surface(surface);
    }
}

// At its end a block file stays open and waits, as a recording does: it moves by key frame and
// by time and shows from there, and plays again from the start after a stop.
TEST(PlayerPlay, BlockFilePlayedToItsEndMovesAndPlaysAgain) {
    zolp_test::TempDir dir;
    std::string path = dir.file("block.tmm");
    BlockSpec spec;
    spec.media.frame_count = 20;
    spec.media.gop = 10;
    spec.media.fps = 10;         // key frames a second apart, so a time tells them apart
    spec.extra_type_frames = 1;  // type-3 frames are read and never handed on
    BlockInfo info;
    std::string error;
    ASSERT_TRUE(write_block_file(path, spec, &info, &error)) << error;
    std::vector<unsigned long> expected;
    for (const BlockFrameRecord& f : info.frames)
        if (f.valid && f.type < 2) expected.push_back(f.time);
    ASSERT_EQ(info.entries.size(), 2u);
    ASSERT_LT(info.entries[0].nTime, info.entries[1].nTime);
    const unsigned long second_key = info.entries[1].nTime;
    Shown shown(77);
    CPlaySDK player;
    player.SetPlayCallBack(&Shown::Callback, &shown, 77);
    ASSERT_EQ(player.OpenBlockFile(path.c_str(), 1), 1);
    HWND surface = zolp::video::create_memory_surface(64, 48);
    ASSERT_EQ(player.Play(surface), 1);
    ASSERT_TRUE(wait_for_count(shown, expected.size())) << shown.size();
    ASSERT_TRUE(zolp_test::wait_until([&] { return player.IsAtEnd(); }));
    zolp::sleep_ms(100);
    EXPECT_EQ(shown.get(), expected);  // the end-of-stream unit shows nothing
    EXPECT_TRUE(player.IsBlockFile());
    EXPECT_TRUE(player.IsPlaying());

    // By number: the second key frame and the ten pictures from it.
    shown.clear();
    EXPECT_EQ(player.SetPlayIFrames(1), 1);
    ASSERT_TRUE(wait_for_count(shown, 10)) << shown.size();
    EXPECT_EQ(shown.get().front(), second_key);
    ASSERT_TRUE(zolp_test::wait_until([&] { return player.IsAtEnd(); }));
    // By time: the first key frame later than the start is the second one again.
    shown.clear();
    EXPECT_EQ(player.SetPlayTime(info.entries[0].nTime), 1);
    ASSERT_TRUE(wait_for_count(shown, 10)) << shown.size();
    EXPECT_EQ(shown.get().front(), second_key);
    // After a stop, Play starts from the first frame again.
    ASSERT_TRUE(zolp_test::wait_until([&] { return player.IsAtEnd(); }));
    player.Stop();
    shown.clear();
    ASSERT_EQ(player.Play(surface), 1);
    ASSERT_TRUE(wait_for_count(shown, expected.size())) << shown.size();
    EXPECT_EQ(shown.get(), expected);
    player.Stop();
    zolp::video::destroy_memory_surface(surface);
}

// At the end of its file the read loop sleeps: a block file's until a move or a stop, a
// recording's looking again for more of its file a few times a second; a recording that grows
// plays on with the new pictures.
TEST(PlayerPlay, AtTheEndTheReadLoopSleepsAndAGrowingRecordingPlaysOn) {
    zolp_test::TempDir dir;
    const std::string whole = dir.file("whole.tmm");
    RecordingInfo info;
    std::string error;
    ASSERT_TRUE(write_recording(whole, cif_recording(20), &info, &error)) << error;
    // The first twelve pictures and what comes with them; the rest is written later.
    size_t cut = 0;
    for (int video = 0; cut < info.records.size(); ++cut)
        if (info.records[cut].stream_kind == 11 && ++video > 12) break;
    ASSERT_LT(cut, info.records.size());
    const std::vector<uint8_t> bytes = zolp_test::read_all(whole);
    const auto split = static_cast<std::ptrdiff_t>(info.records[cut].offset);
    const std::string path = dir.file("growing.tmm");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), split);
    const std::vector<unsigned long> expected = video_times(info);

    HWND surface = zolp::video::create_memory_surface(352, 288);
    {
        Shown shown(77);
        CPlaySDK player;
        player.SetPlayCallBack(&Shown::Callback, &shown, 77);
        ASSERT_EQ(player.OpenFile(path.c_str()), 1);
        ASSERT_EQ(player.Play(surface), 1);
        ASSERT_TRUE(wait_for_count(shown, 12)) << shown.size();
        zolp::sleep_ms(100);
        const uint32_t passes = player.GetReadLoopPasses();
        zolp::sleep_ms(1000);
        EXPECT_LE(player.GetReadLoopPasses() - passes, 10u) << "looked again every millisecond";
        std::ofstream(path, std::ios::binary | std::ios::app)
            .write(reinterpret_cast<const char*>(bytes.data()) + split,
                   static_cast<std::streamsize>(bytes.size()) - split);
        ASSERT_TRUE(wait_for_count(shown, expected.size(), 5000)) << shown.size();
        zolp::sleep_ms(100);
        EXPECT_EQ(shown.get(), expected);
        player.Stop();
    }
    {
        const std::string block = dir.file("block.tmm");
        BlockSpec spec;
        spec.media.frame_count = 10;
        spec.media.gop = 5;
        BlockInfo binfo;
        ASSERT_TRUE(write_block_file(block, spec, &binfo, nullptr));
        Shown shown(78);
        CPlaySDK player;
        player.SetPlayCallBack(&Shown::Callback, &shown, 78);
        ASSERT_EQ(player.OpenBlockFile(block.c_str(), 0), 1);
        ASSERT_EQ(player.Play(surface), 1);
        ASSERT_TRUE(zolp_test::wait_until([&] { return player.IsAtEnd(); }, 5000));
        const uint32_t passes = player.GetReadLoopPasses();
        zolp::sleep_ms(500);
        EXPECT_LE(player.GetReadLoopPasses() - passes, 1u) << "looked again while at the end";
        // A move wakes it at once.
        shown.clear();
        EXPECT_EQ(player.SetPlayIFrames(1), 1);
        EXPECT_TRUE(wait_for_count(shown, 5, 5000)) << shown.size();
        player.Stop();
    }
    zolp::video::destroy_memory_surface(surface);
}

// A recording written while it plays, as a recorder writes it: at the end of what is written
// the read loop sleeps (it does not look at a file that does not change), and each record is
// played on once written, also one written in two halves.
TEST(PlayerPlay, ARecordingWrittenWhileItPlaysIsPlayedOnRecordByRecord) {
    zolp_test::TempDir dir;
    const std::string whole = dir.file("whole.tmm");
    RecordingInfo info;
    std::string error;
    ASSERT_TRUE(write_recording(whole, cif_recording(30), &info, &error)) << error;
    const std::vector<uint8_t> bytes = zolp_test::read_all(whole);
    const auto end_of = [&](size_t r) {
        return r + 1 < info.records.size() ? info.records[r + 1].offset
                                           : static_cast<int64_t>(bytes.size());
    };
    const std::string path = dir.file("recorder_writing.tmm");
    const auto write_part = [&](int64_t from, int64_t to) {
        std::ofstream(path, std::ios::binary | std::ios::app)
            .write(reinterpret_cast<const char*>(bytes.data()) + from,
                   static_cast<std::streamsize>(to - from));
    };
    // The head and the first ten pictures with their sound.
    size_t next = 0;
    for (int video = 0; next < info.records.size(); ++next)
        if (info.records[next].stream_kind == 11 && ++video > 10) break;
    ASSERT_LT(next, info.records.size());
    write_part(0, info.records[next].offset);
    const std::vector<unsigned long> expected = video_times(info);

    HWND surface = zolp::video::create_memory_surface(352, 288);
    Shown shown(79);
    CPlaySDK player;
    player.SetPlayCallBack(&Shown::Callback, &shown, 79);
    ASSERT_EQ(player.OpenFile(path.c_str()), 1);
    ASSERT_EQ(player.Play(surface), 1);
    ASSERT_TRUE(wait_for_count(shown, 10)) << shown.size();
    zolp::sleep_ms(300);
    const uint32_t passes = player.GetReadLoopPasses();
    zolp::sleep_ms(1500);
    // A look every second at most where the file's changes cannot be noticed; none where they
    // can.
    EXPECT_LE(player.GetReadLoopPasses() - passes, 2u) << "looked at a file that did not change";

    for (size_t r = next; r < info.records.size(); ++r) {
        const int64_t begin = info.records[r].offset;
        const int64_t half = begin + (end_of(r) - begin) / 2;
        write_part(begin, half);
        zolp::sleep_ms(5);
        write_part(half, end_of(r));
        zolp::sleep_ms(10);
    }
    ASSERT_TRUE(wait_for_count(shown, expected.size(), 10000)) << shown.size();
    zolp::sleep_ms(100);
    EXPECT_EQ(shown.get(), expected);
    // At the end again, a stop wakes the read loop at once.
    const double t0 = zolp::monotonic_ms();
    player.Stop();
    EXPECT_LT(zolp::monotonic_ms() - t0, 1000);
    zolp::video::destroy_memory_surface(surface);
}

// What follows the end of the frame data is no frame: a key frame copied behind it (after some
// junk) is never played, and the loop ends where the frame data ends.
TEST(PlayerPlay, BlockFileEndsAtTheEndOfItsFrameData) {
    zolp_test::TempDir dir;
    std::string path = dir.file("block_then_a_stray_key_frame.tmm");
    BlockSpec spec;
    spec.media.frame_count = 10;
    spec.media.gop = 5;
    BlockInfo info;
    ASSERT_TRUE(write_block_file(path, spec, &info, nullptr));
    const int64_t data_end = info.header.dwFrameDataEnd;  // a packed field: read by value
    ASSERT_EQ(data_end, info.file_size);
    std::vector<uint8_t> bytes = zolp_test::read_all(path);
    const BlockFrameRecord& key = info.frames.front();
    std::vector<uint8_t> stray(bytes.begin() + key.offset,
                               bytes.begin() + key.offset + 48 + key.data_len);
    TBlockFrameHeader h = TBlockFrameHeader::Parse(stray.data());
    h.nTime += 1000;  // a time no frame of the file has
    h.Serialize(stray.data());
    bytes.insert(bytes.end(), 700, 0x33);
    bytes.insert(bytes.end(), stray.begin(), stray.end());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));

    std::vector<unsigned long> expected;
    for (const BlockFrameRecord& f : info.frames)
        if (f.valid && f.type < 2) expected.push_back(f.time);
    Shown shown(5);
    CPlaySDK player;
    player.SetPlayCallBack(&Shown::Callback, &shown, 5);
    ASSERT_EQ(player.OpenBlockFile(path.c_str(), 0), 1);
    HWND surface = zolp::video::create_memory_surface(64, 48);
    ASSERT_EQ(player.Play(surface), 1);
    ASSERT_TRUE(wait_for_count(shown, expected.size())) << shown.size();
    EXPECT_TRUE(zolp_test::wait_until([&] { return player.IsAtEnd(); }, 5000));
    zolp::sleep_ms(100);
    EXPECT_EQ(shown.get(), expected);
    player.Stop();
    zolp::video::destroy_memory_surface(surface);
}

// Closing the file of a playing recording ends the read thread first: the descriptor number
// may be reused at once by another open, and the loop must never read or seek that file.
TEST(PlayerPlay, CloseFileEndsTheReadThreadBeforeTheDescriptorIsReused) {
    zolp_test::TempDir dir;
    std::string rec = dir.file("rec.tmm");
    ASSERT_TRUE(write_recording(rec, cif_recording(10), nullptr));
    std::string other = dir.file("other.bin");
    std::vector<unsigned char> zeros(65536, 0);
    std::ofstream(other, std::ios::binary)
        .write(reinterpret_cast<const char*>(zeros.data()),
               static_cast<std::streamsize>(zeros.size()));
    HWND surface = zolp::video::create_memory_surface(64, 48);
    CPlaySDK player;
    ASSERT_EQ(player.OpenFile(rec.c_str()), 1);
    ASSERT_EQ(player.Play(surface), 1);
    zolp::sleep_ms(30);  // the loop has read the file and waits at its end
    player.CloseFile();
    EXPECT_FALSE(player.IsPlaying());
    const int fd = zolp::file_open_read(other.c_str());
    ASSERT_GE(fd, 0);
    zolp::sleep_ms(50);
    EXPECT_EQ(zolp::file_seek(fd, 0, 1), 0);  // nobody moved the new file
    zolp::file_close(fd);
    player.Stop();
    zolp::video::destroy_memory_surface(surface);
}

// A viewer reuses one player for file after file: once Stop returns, no read loop is left on
// the file, so the next open may close it (a loop still starting would read the descriptor
// after it was closed, or another file that took its number).
TEST(PlayerPlay, StopEndsTheReadLoopBeforeTheNextOpenClosesItsFile) {
    zolp_test::TempDir dir;
    const std::string rec = dir.file("rec.tmm");
    ASSERT_TRUE(write_recording(rec, cif_recording(10), nullptr));
    const std::string block = dir.file("block.tmm");
    BlockSpec spec;
    spec.media.frame_count = 10;
    ASSERT_TRUE(write_block_file(block, spec, nullptr, nullptr));
    HWND surface = zolp::video::create_memory_surface(64, 48);
    CPlaySDK player;
    for (int round = 0; round < 8; ++round) {
        const bool blocks = round % 2 == 1;
        SCOPED_TRACE(round);
        ASSERT_EQ(blocks ? player.OpenBlockFile(block.c_str(), 0) : player.OpenFile(rec.c_str()),
                  1);
        ASSERT_EQ(player.Play(surface), 1);
        ASSERT_TRUE(
            zolp_test::wait_until([] { return zolp_test::threads_named("zolp-read") == 1; }));
        if (round >= 4) zolp::sleep_ms(20);  // the loop has begun to read
        EXPECT_EQ(player.Stop(), 1);
        EXPECT_EQ(zolp_test::threads_named("zolp-read"), 0u) << "a read loop outlived Stop";
    }
    zolp::video::destroy_memory_surface(surface);
}

// A key frame chosen right after Play is where the pictures start: the loop's start never
// moves the file back to its first frame.
TEST(PlayerPlay, PositionRightAfterPlayIsKept) {
    zolp_test::TempDir dir;
    std::string path = dir.file("block_three_keys.tmm");
    BlockSpec spec;
    spec.media.frame_count = 30;
    spec.media.gop = 10;
    BlockInfo info;
    ASSERT_TRUE(write_block_file(path, spec, &info, nullptr));
    ASSERT_EQ(info.entries.size(), 3u);
    HWND surface = zolp::video::create_memory_surface(64, 48);
    for (int round = 0; round < 5; ++round) {
        Shown shown;
        CPlaySDK player;
        player.SetPlayCallBack(&Shown::Callback, &shown, 0);
        ASSERT_EQ(player.OpenBlockFile(path.c_str(), 0), 1);
        ASSERT_EQ(player.Play(surface), 1);
        ASSERT_EQ(player.SetPlayIFrames(2), 1);
        ASSERT_TRUE(wait_for_count(shown, 10)) << shown.size();
        EXPECT_EQ(shown.get().front(), info.entries[2].nTime) << round;
        player.Stop();
    }
    zolp::video::destroy_memory_surface(surface);
}

TEST(PlayerPlay, DestroyingAPlayerThatNeverPlayedOrIsPlayingIsClean) {
    zolp_test::TempDir dir;
    std::string rec = dir.file("rec.tmm");
    ASSERT_TRUE(write_recording(rec, cif_recording(30), nullptr));
    std::string block = dir.file("block.tmm");
    BlockSpec spec;
    spec.media.frame_count = 10;
    ASSERT_TRUE(write_block_file(block, spec, nullptr));
    HWND surface = zolp::video::create_memory_surface(64, 48);
    const size_t fds_before = zolp_test::open_descriptors();
    for (int i = 0; i < 3; ++i) {
        auto a = std::make_unique<CPlaySDK>();
        ASSERT_EQ(a->OpenBlockFile(block.c_str(), 0), 1);  // opened, never played
        auto b = std::make_unique<CPlaySDK>();
        ASSERT_EQ(b->OpenFile(rec.c_str()), 1);
        ASSERT_EQ(b->Play(surface), 1);
        zolp::sleep_ms(20);
        // ASan and LSan check that the read thread and both files are gone with them.
        a.reset();
        b.reset();
    }
    EXPECT_EQ(zolp_test::open_descriptors(), fds_before);  // both files closed with their players
    zolp::video::destroy_memory_surface(surface);
}

}  // namespace

namespace {

TEST(PlayerPlay, DamagedFilesPlayWhatIsValidAndStopCleanly) {
    zolp_test::TempDir dir;
    // A recording with every kind of damage: each valid video record still shows, in order.
    std::string rec = dir.file("damaged.tmm");
    RecordingSpec spec = cif_recording(20);
    spec.damage = {{RecordDamage::kStrayBytes, 0, 5},
                   {RecordDamage::kTornRecord, 7, 30},
                   {RecordDamage::kOversizedSize, 11, 0},
                   {RecordDamage::kWrongTypeText, 15, 0}};
    RecordingInfo info;
    ASSERT_TRUE(write_recording(rec, spec, &info));
    // A block file with stray bytes and a cut-off end.
    std::string block = dir.file("damaged_block.tmm");
    BlockSpec bspec;
    bspec.media.frame_count = 20;
    bspec.damage = {{BlockDamage::kStrayBytes, 3, 10}, {BlockDamage::kTruncate, 30, 20}};
    BlockInfo binfo;
    ASSERT_TRUE(write_block_file(block, bspec, &binfo));

    HWND surface = zolp::video::create_memory_surface(64, 48);
    {
        Shown shown(77);
        CPlaySDK player;
        player.SetPlayCallBack(&Shown::Callback, &shown, 77);
        ASSERT_EQ(player.OpenFile(rec.c_str()), 1);
        ASSERT_EQ(player.Play(surface), 1);
        std::vector<unsigned long> expected = video_times(info);
        // A picture whose units were damaged may not decode; the rest show in order.
        wait_for_count(shown, expected.size(), 8000);
        std::vector<unsigned long> got = shown.get();
        EXPECT_GE(got.size(), expected.size() - 4);
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
        EXPECT_EQ(player.Stop(), 1);
    }
    {
        Shown shown(77);
        CPlaySDK player;
        player.SetPlayCallBack(&Shown::Callback, &shown, 77);
        ASSERT_EQ(player.OpenBlockFile(block.c_str(), 0), 1);
        ASSERT_EQ(player.Play(surface), 1);
        // The loop reaches the cut-off end and waits there.
        EXPECT_TRUE(zolp_test::wait_until([&] { return player.IsAtEnd(); }, 5000));
        size_t whole = 0;  // video frames that lie wholly before the cut
        for (const BlockFrameRecord& f : binfo.frames)
            if (f.valid && f.type < 2 && f.offset + 48 + f.data_len <= binfo.file_size) ++whole;
        wait_for_count(shown, whole, 8000);
        EXPECT_GE(shown.size() + 2, whole);
    }
    {
        // The file goes away while it plays: the open descriptor keeps it readable to its end.
        Shown shown(77);
        CPlaySDK player;
        player.SetPlayCallBack(&Shown::Callback, &shown, 77);
        ASSERT_EQ(player.OpenFile(rec.c_str()), 1);
        ASSERT_EQ(player.Play(surface), 1);
        std::remove(rec.c_str());
        wait_for_count(shown, 5);
        EXPECT_GE(shown.size(), 5u);
    }
    zolp::video::destroy_memory_surface(surface);
}

}  // namespace
