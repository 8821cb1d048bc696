// The media-file writer: MP4 files whose streams the reference tool reads back as written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/ffmpeg_cli.h"
#include "support/temp_dir.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using namespace zolp::writer;

// Writes one short clip per pairing of codec and sound, then checks the writer's report against
// the file on disk and against what ffprobe reads from it. A codec without an encoder is noted and
// passed over, and the test ends as skipped only after the other checks have run. A last write,
// with a sound kind that must be refused, has to fail and leave no file.
TEST(WriterMedia, StreamsReadBackAsWritten) {
    if (!zolp_test::have_ffmpeg()) GTEST_SKIP() << "the ffmpeg tool is needed";
    struct Case {
        VideoCodec codec;
        AudioKind audio;
        const char* video_line;  // codec_name,width,height,nb_read_frames
        bool sound;
    };
    const Case cases[] = {
        {VideoCodec::kH264, AudioKind::kVoice, "h264,320,240,30", true},
        {VideoCodec::kH265, AudioKind::kNone, "hevc,320,240,30", false},
    };
    zolp_test::TempDir dir;
    std::string missing;
    for (const Case& c : cases) {
        if (encoder_name(c.codec).empty()) {
            missing += std::string(" ") + c.video_line;
            continue;
        }
        MediaSpec spec;
        spec.codec = c.codec;
        spec.audio = c.audio;
        spec.width = 320;
        spec.height = 240;
        spec.frame_count = 30;
        spec.gop = 10;
        const std::string path = dir.file("out.nvm");
        MediaFileInfo info;
        std::string error;
        ASSERT_TRUE(write_media_file(path, spec, &info, &error)) << error;
        EXPECT_EQ(info.video_frames, 30);
        // The spec leaves the rate alone: 30 pictures at the default 25 a second last 30 / 25 =
        // 1.2 s.
        EXPECT_DOUBLE_EQ(info.seconds, 1.2);
        EXPECT_EQ(info.file_size, static_cast<int64_t>(std::filesystem::file_size(path)));
        EXPECT_EQ(zolp_test::ffprobe_video(path, "codec_name,width,height,nb_read_frames"),
                  c.video_line);
        const std::string cmd =
            "ffprobe -v error -select_streams a -show_entries "
            "stream=codec_name -of csv=p=0 '" +
            path + "'";
        FILE* p = popen(cmd.c_str(), "r");
        char line[64] = {};
        const bool got = p != nullptr && std::fgets(line, sizeof(line), p) != nullptr;
        if (p != nullptr) pclose(p);
        // fgets keeps the newline; without an audio stream ffprobe prints nothing, so the result
        // is the empty string.
        EXPECT_EQ(got ? std::string(line) : std::string(), c.sound ? "aac\n" : "");
        EXPECT_EQ(info.audio_frames > 0, c.sound);
    }
    MediaSpec bad;
    bad.audio = AudioKind::kPcm540;
    std::string error;
    EXPECT_FALSE(write_media_file(dir.file("bad.nvm"), bad, nullptr, &error));
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad.nvm")));
    // GTEST_SKIP returns from the test, so inside the loop it would drop the remaining cases.
    if (!missing.empty()) GTEST_SKIP() << "FFmpeg has no encoder for" << missing;
}

}  // namespace
