// The writer's recordings parse back with the readers, decode with the reference tool, carry
// well-formed voice frames, and are the same bytes for the same spec.
#include <gtest/gtest.h>

#include "libs/voice/hi_voice.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "playsdk/formats/recording_format.h"
#include "support/ffmpeg_cli.h"
#include "support/temp_dir.h"
#include "writer/zolp_writer.h"

namespace {

using namespace zolp;
using namespace zolp::writer;

// Writes small recordings, reads the bytes back and compares what walk finds in them with the
// RecordingInfo the writer filled in. The tests rely on one record layout: 4 bytes that nSize does
// not count, a 56-byte frame header, then a payload that starts with a 56-byte header of its own,
// so a picture or voice frame begins at byte 116 and is nSize - 112 bytes long. From there
// pictures are joined into a raw H.264 stream for ffprobe, and voice frames go through
// decode_voice to be compared with the synthesised tone.
std::vector<unsigned char> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

struct Walked {
    int64_t offset;
    // Counts the bytes after the record's first 4, so the next record is expected at offset + 4 +
    // nSize.
    int32_t nSize;
    tag_FRAMEHEAD header;
};

// The index scan's walk: record heads only, one byte forward after an invalid candidate.
std::vector<Walked> walk(const std::vector<unsigned char>& f) {
    std::vector<Walked> out;
    size_t p = rec::kRecordingHeadSize;
    // A record head must fit whole before it is checked; a shorter tail ends the walk, as does a
    // size that leads past the end.
    while (p + rec::kRecordHeadSize <= f.size()) {
        Walked w;
        if (rec::check_record_head(f.data() + p, &w.nSize, &w.header)) {
            w.offset = static_cast<int64_t>(p);
            out.push_back(w);
            p += 4 + static_cast<size_t>(w.nSize);
            continue;
        }
        // Searching from p + 1 guarantees progress and can find a record inside the span a damaged
        // one claimed. A negative result means no candidate is left.
        int64_t next = rec::find_record_head(f.data(), f.size(), p + 1);
        if (next < 0) break;
        p = static_cast<size_t>(next);
    }
    return out;
}

using zolp_test::have_tool;

std::string probe_stream(const std::string& path) {
    return zolp_test::ffprobe_video(path, "width,height,nb_read_frames");
}

// One voice frame (1 + 2n samples) through the library's voice decoder; empty when it does
// not decode.
std::vector<int16_t> decode_voice(const unsigned char* f, size_t len) {
    // The state is made afresh for every call, so nothing carries over from the frame before: each
    // frame has to decode from its own bytes alone.
    alignas(8) unsigned char state[HI_VOICE_STATE_SIZE];
    HI_VOICE_DecReset(state, HI_VOICE_CODEC_ADPCM);
    int16_t out[HI_VOICE_MAX_SAMPLES];
    int16_t n = 0;
    if (HI_VOICE_DecodeFrame(state, f, static_cast<int>(len), out, &n) != 0) return {};
    return std::vector<int16_t>(out, out + n);
}

RecordingSpec small_spec() {
    // Ten pictures with a key frame every 5 give key frames at 0 and 5, the two index points the
    // tests count.
    RecordingSpec s;
    s.media.frame_count = 10;
    s.media.gop = 5;
    s.start_time = 1700000000;
    return s;
}

TEST(WriterRecording, ParsesBackRecordForRecordAndVideoDecodes) {
    zolp_test::TempDir dir;
    std::string path = dir.file("recording_cif_10_frames.tmm");
    RecordingInfo info;
    std::string error;
    ASSERT_TRUE(write_recording(path, small_spec(), &info, &error)) << error;
    std::vector<unsigned char> f = read_all(path);
    ASSERT_EQ(static_cast<int64_t>(f.size()), info.file_size);
    // The recorder type lies at byte 4 of the file; 8 is what a spec that leaves ecr_type alone
    // gets.
    EXPECT_EQ(rd_i32(f.data() + 4), 8);

    std::vector<Walked> recs = walk(f);
    // Fatal on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(recs.size(), info.records.size());
    EXPECT_EQ(info.video_frames, 10);
    EXPECT_GT(info.audio_frames, 0);
    std::vector<int64_t> keys;
    std::vector<unsigned char> stream;
    int video = 0;
    for (size_t i = 0; i < recs.size(); ++i) {
        const Walked& w = recs[i];
        const RecordInfo& ri = info.records[i];
        EXPECT_EQ(w.offset, ri.offset);
        EXPECT_EQ(w.nSize, ri.nSize);
        EXPECT_EQ(w.header.time, ri.time);
        // The payload is a unit headed by its own frame header counting the payload.
        tag_FRAMEHEAD inner = tag_FRAMEHEAD::Parse(f.data() + w.offset + 60);
        EXPECT_EQ(inner.length, static_cast<uint32_t>(w.nSize - 56));
        EXPECT_EQ(inner.TypeText(), w.header.TypeText());
        if (rec::is_index_point(w.header, false)) keys.push_back(w.offset);
        if (w.header.stream_kind == rec::kStreamVideo) {
            EXPECT_EQ(w.header.frame_code, video % 5 == 0 ? 10 : 0) << video;
            EXPECT_EQ(w.header.TypeText(), video % 5 == 0 ? "IFRAME" : "PFRAME");
            EXPECT_EQ(w.header.width, 352);
            EXPECT_EQ(w.header.height, 288);
            EXPECT_EQ(w.header.frame_rate, 25);
            // Milliseconds since the previous picture: 1000 / 25 = 40, and 0 for the first, which
            // has none before it.
            EXPECT_EQ(w.header.interval, video == 0 ? 0u : 40u);
            // Times are whole seconds: for pictures 0 to 9, video / 25 is 0, so each carries the
            // start time itself.
            EXPECT_EQ(w.header.time, 1700000000u + video / 25);
            // The slice drops both headers (4 + 56 + 56 = 116) and stops where the record does; a
            // header left in would put foreign bytes between the pictures.
            stream.insert(stream.end(), f.begin() + w.offset + 116,
                          f.begin() + w.offset + 4 + w.nSize);
            ++video;
        } else {
            EXPECT_EQ(w.header.stream_kind, rec::kStreamAudio);
            EXPECT_EQ(w.header.TypeText(), "AFRAME");
            EXPECT_EQ(w.header.interval, 20u);
        }
    }
    EXPECT_EQ(keys, info.key_offsets);
    ASSERT_EQ(keys.size(), 2u);

    if (!have_tool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    std::string raw = dir.file("stream.h264");
    // The ofstream is a temporary, closed at the end of this statement, so its data is flushed
    // before ffprobe opens the file.
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()),
               static_cast<std::streamsize>(stream.size()));
    EXPECT_EQ(probe_stream(raw), "352,288,10");
}

TEST(WriterRecording, VoiceFramesAreWellFormedAndDecodeToTheTone) {
    zolp_test::TempDir dir;
    std::string path = dir.file("recording_voice.tmm");
    RecordingSpec spec = small_spec();
    spec.media.voice_codes = 240;
    RecordingInfo info;
    ASSERT_TRUE(write_recording(path, spec, &info));
    std::vector<unsigned char> f = read_all(path);
    int64_t first_sample = 0;
    int checked = 0;
    for (const Walked& w : walk(f)) {
        if (w.header.stream_kind != rec::kStreamAudio) continue;
        const unsigned char* v = f.data() + w.offset + 116;
        size_t len = static_cast<size_t>(w.nSize) - 112;
        // An 8-byte head, then 240 code bytes of two 4-bit samples each; with one sample more that
        // makes 1 + 2 * 240 = 481.
        ASSERT_EQ(len, 8u + 240u);
        EXPECT_EQ(v[0], 0x00);
        EXPECT_EQ(v[1], 0x01);
        // Counts what follows the first 4 bytes in 16-bit words: 244 / 2 = 122.
        EXPECT_EQ(v[2], (4 + 240) / 2);
        EXPECT_EQ(v[3], 0x00);
        // 88 is the last index of the IMA ADPCM step table.
        EXPECT_LE(v[6], 88);
        EXPECT_EQ(v[7], 0x00);
        std::vector<int16_t> got = decode_voice(v, len);
        ASSERT_EQ(got.size(), 481u);
        // The tone runs on from frame to frame, so the reference starts at the number of samples
        // already compared: 0, 481, 962. Restarting at 0 would compare different phases.
        std::vector<int16_t> want = synth_tone(440.0, first_sample, 481);
        double err = 0;
        for (size_t i = 0; i < got.size(); ++i) err += std::abs(got[i] - want[i]);
        // ADPCM is lossy, so the mean difference per sample is bounded, at 1/40 of the amplitude,
        // instead of asking for equality.
        EXPECT_LT(err / got.size(), 200.0) << "frame at " << w.offset;  // tone amplitude 8000
        first_sample += 481;
        ++checked;
    }
    EXPECT_EQ(checked, info.audio_frames);
    // The pictures last 10 * 16000 / 25 = 6400 samples; adding 480 rounds the division up to 14
    // frames, since 13 would hold only 6253.
    EXPECT_EQ(checked, (10 * 16000 / 25 + 480) / 481);
}

TEST(WriterRecording, SameSpecGivesTheSameBytes) {
    zolp_test::TempDir dir;
    RecordingSpec spec = small_spec();
    // Damage is part of the spec, so the bytes it produces must repeat as well.
    spec.damage = {{RecordDamage::kStrayBytes, 3, 7}, {RecordDamage::kWrongTypeText, 5, 0}};
    ASSERT_TRUE(write_recording(dir.file("a.tmm"), spec, nullptr));
    ASSERT_TRUE(write_recording(dir.file("b.tmm"), spec, nullptr));
    EXPECT_EQ(read_all(dir.file("a.tmm")), read_all(dir.file("b.tmm")));
}

TEST(WriterRecording, DamagedRecordsAreSkippedAndTheRestFoundAtTheirOffsets) {
    struct Case {
        const char* name;
        RecordDamageOp op;
    } cases[] = {
        {"stray_bytes", {RecordDamage::kStrayBytes, 2, 10}},
        {"torn_record", {RecordDamage::kTornRecord, 4, 30}},
        {"oversized_size", {RecordDamage::kOversizedSize, 3, 0}},
        {"wrong_type_text", {RecordDamage::kWrongTypeText, 6, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zolp_test::TempDir dir;
        std::string path = dir.file(std::string("recording_") + c.name + ".tmm");
        RecordingSpec spec = small_spec();
        spec.damage = {c.op};
        RecordingInfo info;
        ASSERT_TRUE(write_recording(path, spec, &info));
        std::vector<int64_t> want;
        // The writer lists damaged records too, marked invalid; the walk must find exactly the
        // others.
        for (const RecordInfo& r : info.records)
            if (r.valid) want.push_back(r.offset);
        std::vector<int64_t> got;
        for (const Walked& w : walk(read_all(path))) got.push_back(w.offset);
        EXPECT_EQ(got, want);
        // Stray bytes leave every record valid; the other three kinds of damage each spoil exactly
        // one.
        int expect_lost = c.op.kind == RecordDamage::kStrayBytes ? 0 : 1;
        EXPECT_EQ(static_cast<int>(info.records.size() - want.size()), expect_lost);
    }
}

TEST(WriterRecording, OptionsReachTheFile) {
    zolp_test::TempDir dir;
    // Recorder type, frame code 1 for key frames, 540-byte PCM audio, start time, frame rate.
    RecordingSpec spec = small_spec();
    spec.ecr_type = 13;
    spec.key_code_1 = true;
    spec.media.audio = AudioKind::kPcm540;
    spec.media.fps = 10;
    spec.start_time = 1000;
    RecordingInfo info;
    std::string path = dir.file("recording_options.tmm");
    ASSERT_TRUE(write_recording(path, spec, &info));
    std::vector<unsigned char> f = read_all(path);
    EXPECT_EQ(rd_i32(f.data() + 4), 13);
    int pcm = 0;
    for (const Walked& w : walk(f)) {
        if (w.header.stream_kind == rec::kStreamAudio) {
            EXPECT_EQ(w.nSize, 56 + rec::kPcmAudioUnitSize);
            std::vector<int16_t> want = synth_tone(440.0, pcm * 240, 240);
            const unsigned char* unit = f.data() + w.offset + 60;
            // The samples start 60 bytes into the unit: 60 + 240 * 2 = 540, its whole size.
            for (int i = 0; i < 240; ++i) ASSERT_EQ(rd_i16(unit + 60 + 2 * i), want[i]) << i;
            ++pcm;
        } else if (w.header.TypeText() == "IFRAME") {
            EXPECT_EQ(w.header.frame_code, 1);
            EXPECT_EQ(w.header.interval == 0 || w.header.interval == 100, true);
        }
        EXPECT_GE(w.header.time, 1000u);
        EXPECT_LE(w.header.time, 1001u);
    }
    // 16000 / 240 gives 66 full units, or 15840 samples; the 160 left over need one more, which
    // makes 67.
    EXPECT_EQ(pcm, 10 * 16000 / 10 / 240 + 1);
    EXPECT_EQ(info.key_offsets.size(), 2u);

    // In a ".MP3" file every valid frame is an index point.
    std::string mp3 = dir.file("recording.MP3");
    ASSERT_TRUE(write_recording(mp3, small_spec(), &info));
    EXPECT_EQ(static_cast<int>(info.key_offsets.size()), info.valid_records);
}

TEST(WriterRecording, PictureSizes) {
    struct Case {
        int w, h;
    } cases[] = {{352, 288}, {704, 576}, {1920, 1080}};
    bool probe = have_tool("ffprobe");
    for (const Case& c : cases) {
        zolp_test::TempDir dir;
        RecordingSpec spec;
        spec.media.width = c.w;
        spec.media.height = c.h;
        spec.media.frame_count = 2;
        // Without sound every record is a picture, so two pictures mean exactly two records.
        spec.media.audio = AudioKind::kNone;
        RecordingInfo info;
        std::string error;
        std::string path = dir.file("recording_size.tmm");
        ASSERT_TRUE(write_recording(path, spec, &info, &error)) << error;
        // A record also carries two 56-byte headers, so the largest picture must stay 112 bytes
        // under the limit.
        EXPECT_LE(info.encoded.max_frame_bytes, rec::kMaxRecordSize - 112);
        std::vector<unsigned char> f = read_all(path);
        std::vector<Walked> recs = walk(f);
        ASSERT_EQ(recs.size(), 2u);
        std::vector<unsigned char> stream;
        for (const Walked& w : recs) {
            EXPECT_EQ(w.header.width, c.w);
            EXPECT_EQ(w.header.height, c.h);
            stream.insert(stream.end(), f.begin() + w.offset + 116,
                          f.begin() + w.offset + 4 + w.nSize);
        }
        // Only the probe needs ffprobe: the remaining sizes still get their header checks, and the
        // skip is reported after the loop.
        if (!probe) continue;
        std::string raw = dir.file("s.h264");
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()),
                   static_cast<std::streamsize>(stream.size()));
        EXPECT_EQ(probe_stream(raw), std::to_string(c.w) + "," + std::to_string(c.h) + ",2");
    }
    if (!probe) GTEST_SKIP() << "ffprobe is not installed: the streams were not probed";
}

TEST(WriterRecording, FramesAndSoundFromAnInputFile) {
    if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    zolp_test::TempDir dir;
    std::string input = dir.file("input.mkv");
    std::string cmd =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
        "sine=frequency=1000:sample_rate=44100 -t 1 -c:v mpeg4 -c:a pcm_s16le '" +
        input + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    RecordingSpec spec = small_spec();
    spec.media.input = input;
    RecordingInfo info;
    std::string error;
    std::string path = dir.file("recording_from_input.tmm");
    ASSERT_TRUE(write_recording(path, spec, &info, &error)) << error;
    EXPECT_EQ(info.video_frames, 10);
    std::vector<unsigned char> f = read_all(path);
    double energy = 0;
    int n = 0;
    for (const Walked& w : walk(f)) {
        if (w.header.stream_kind != rec::kStreamAudio) continue;
        for (int16_t s : decode_voice(f.data() + w.offset + 116, w.nSize - 112)) {
            energy += static_cast<double>(s) * s;
            ++n;
        }
    }
    // decode_voice returns nothing for a frame it cannot decode, so n can stay 0; stopping here
    // also keeps the next line from dividing by it.
    ASSERT_GT(n, 0);
    // The root mean square is 0 for silence; a sine passes 1000 once its amplitude exceeds about
    // 1414.
    EXPECT_GT(std::sqrt(energy / n), 1000.0);  // the input's sine, not silence

    spec.media.input = dir.file("missing.mkv");
    // The failed write has to name the input in its error and leave no output file, which the
    // failed open of never confirms.
    EXPECT_FALSE(write_recording(dir.file("never.tmm"), spec, &info, &error));
    EXPECT_NE(error.find("missing.mkv"), std::string::npos);
    std::ifstream never(dir.file("never.tmm"));
    EXPECT_FALSE(never.good());
}

}  // namespace
