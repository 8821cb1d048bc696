// The media-file player on files made by the ffmpeg tool from synthetic sources: opening and
// its failures, length, real-time play into a memory surface, the picture after a seek against
// the reference decode, stop and play again from the start, pause, scale, sound into the WAV
// backend, damaged files, where the decoders are found (the folder $ZOLP_DECODER_DIR names,
// the one beside the host program, the system's libraries), and no unexpected trace line on the
// way.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/video_out/video_out.h"
#include "playsdk/media/media_decoder.h"
#include "support/ffmpeg_cli.h"
#include "support/media_files.h"
#include "support/player_support.h"
#include "support/temp_dir.h"

namespace {

using zolp_test::MediaFixture;

// The files every test reads, made once for the test program.
class MediaFiles {
public:
    static MediaFiles& Get() {
        static MediaFiles files;
        return files;
    }
    std::string h264_aac, h265_pcm, no_audio, audio_only, truncated, not_media;
    bool ok = false;
    zolp_test::TempDir dir;

private:
    MediaFiles() {
        h264_aac = dir.file("h264_aac_2s.nvm");
        h265_pcm = dir.file("h265_pcm_2s.nvm");
        no_audio = dir.file("h264_no_audio_2s.nvm");
        audio_only = dir.file("aac_only.nvm");
        truncated = dir.file("h265_pcm_cut_in_half.nvm");
        not_media = dir.file("text_not_media.nvm");
        MediaFixture h265;
        h265.video = "libx265";
        h265.audio = "pcm_s16le";
        h265.format = "matroska";
        MediaFixture silent;
        silent.audio = "";
        ok = zolp_test::make_media_file(h264_aac, MediaFixture{}) &&
             zolp_test::make_media_file(h265_pcm, h265) &&
             zolp_test::make_media_file(no_audio, silent) &&
             std::system(("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=500 -t 1 "
                          "-c:a aac -f mp4 '" +
                          audio_only + "'")
                             .c_str()) == 0;
        if (ok) {
            std::vector<uint8_t> bytes = zolp_test::read_all(h265_pcm);
            std::ofstream(truncated, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size() / 2));
            std::ofstream(not_media) << "this is a text file, not a media file\n";
        }
    }
};

// Lines of the sound output about a machine without a sound device: ALSA's own messages, which
// the output passes on to the trace channel ("audio_out: ALSA conf.c:... cannot find card"),
// and the output's fall-back to the null device. Neither tells of a fault of the player.
bool is_sound_device_line(const std::string& piece) {
    const std::string relayed = "audio_out: ALSA ";  // then ALSA's "file.c:line (function) ..."
    if (piece.rfind(relayed, 0) == 0) {
        const size_t end = piece.find(' ', relayed.size());
        const std::string where = piece.substr(relayed.size(), end - relayed.size());
        if (where.find(".c:") != std::string::npos) return true;
    }
    for (const char* fallback :
         {"audio_out: cannot open ALSA device", "audio_out: ALSA cannot open, using null"})
        if (piece.rfind(fallback, 0) == 0) return true;
    return false;
}

// Trace lines of the library that tell of a fault; a test that expects none fails when one
// appears.
bool has_fault_line(const zolp::DebugCapture& capture) {
    for (const std::string& piece : capture.pieces()) {
        if (is_sound_device_line(piece)) continue;
        for (const char* word : {"cannot", "bad video data", "read stops", "plays without sound"})
            if (piece.find(word) != std::string::npos) return true;
    }
    return false;
}

class MediaPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!zolp_test::have_ffmpeg_encoder("libx264") ||
            !zolp_test::have_ffmpeg_encoder("libx265"))
            GTEST_SKIP() << "the ffmpeg tool with libx264 and libx265 is needed";
        ASSERT_TRUE(MediaFiles::Get().ok);
        ASSERT_TRUE(loader_.load((zolp::host_program_dir() + "/Decoder").c_str()));
        loader_.init();
        surface_ = zolp::video::create_memory_surface(320, 240);
        ASSERT_NE(surface_, nullptr);
    }
    void TearDown() override {
        player_.reset();
        if (surface_ != nullptr) zolp::video::destroy_memory_surface(surface_);
        loader_.uninit();
        loader_.unload();
    }

    MediaFilePlayer& Open(const std::string& path) {
        player_ = std::make_unique<MediaFilePlayer>();
        player_->setDecoderLoader(&loader_);
        EXPECT_EQ(player_->OpenFile(path.c_str()), 1) << path;
        player_->SetVideoWnd(surface_);
        return *player_;
    }

    // Waits until the player has shown `n` more pictures than `from`.
    bool WaitShown(long from, long n = 1, double timeout_ms = 10000) {
        return zolp_test::wait_until([&] { return player_->PicturesShown() >= from + n; },
                                     timeout_ms);
    }

    MediaDecoderLoader loader_;
    std::unique_ptr<MediaFilePlayer> player_;
    HWND surface_ = nullptr;
    zolp::DebugCapture capture_;
};

TEST_F(MediaPlayerTest, MediaFilesOpenWithTheirLengthAndPictureSize) {
    const MediaFiles& f = MediaFiles::Get();
    for (const std::string& path : {f.h264_aac, f.h265_pcm, f.no_audio}) {
        MediaFilePlayer& p = Open(path);
        double ms = -1;
        ASSERT_EQ(p.GetDuration(&ms), 1) << path;
        EXPECT_NEAR(ms, 2000.0, 50.0) << path;
        int w = 0, h = 0;
        ASSERT_TRUE(p.GetPictureSize(&w, &h));
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 240);
        EXPECT_DOUBLE_EQ(p.GetPos(), 0.0);
        EXPECT_EQ(p.Snap(f.dir.file("none.bmp").c_str()), 0) << "nothing shown yet";
    }
    EXPECT_NE(player_->Describe().find("video h264 320x240 (played)"), std::string::npos)
        << player_->Describe();
    EXPECT_FALSE(has_fault_line(capture_)) << capture_.text();
}

TEST_F(MediaPlayerTest, FilesThatCannotPlayFailToOpenWithTheReason) {
    const MediaFiles& f = MediaFiles::Get();
    struct Case {
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        {f.not_media, "Invalid data found when processing input"},
        {f.audio_only, "no video stream"},
        {f.dir.file("missing.nvm"), "No such file or directory"},
    };
    for (const Case& c : cases) {
        capture_.clear();
        MediaFilePlayer p;
        p.setDecoderLoader(&loader_);
        EXPECT_EQ(p.OpenFile(c.path.c_str()), 0) << c.path;
        EXPECT_TRUE(capture_.contains(c.reason)) << capture_.text();
        // A player that did not open answers every call without a crash.
        EXPECT_EQ(p.Play(), 0);
        EXPECT_EQ(p.SetPos(0.5), 0);
        EXPECT_DOUBLE_EQ(p.GetPos(), 0.0);
    }
    MediaDecoderLoader unloaded;
    MediaFilePlayer p;
    p.setDecoderLoader(&unloaded);
    EXPECT_EQ(p.OpenFile(f.h264_aac.c_str()), 0);
    EXPECT_TRUE(capture_.contains("no decoders"));
}

TEST_F(MediaPlayerTest, PlaysInRealTimeToTheEndIntoTheWindow) {
    MediaFilePlayer& p = Open(MediaFiles::Get().no_audio);
    const double t0 = zolp::monotonic_ms();
    ASSERT_EQ(p.Play(), 1);
    ASSERT_TRUE(zolp_test::wait_until([&] { return p.GetPos() >= 0.999; }, 10000));
    const double took = zolp::monotonic_ms() - t0;
    // Paced by the time stamps: never ahead of time, and not far behind it.
    EXPECT_GE(took, 1900.0);
    EXPECT_LE(took, 4000.0);
    ASSERT_TRUE(
        zolp_test::wait_until([&] { return p.PicturesShown() + p.PicturesDropped() >= 50; }));
    EXPECT_GE(p.PicturesShown(), 25);
    EXPECT_EQ(zolp::video::memory_surface_draw_count(surface_), p.PicturesShown());
    EXPECT_FALSE(has_fault_line(capture_)) << capture_.text();
}

TEST_F(MediaPlayerTest, TheSnapshotAfterASeekIsThePictureAtTheTarget) {
    const MediaFiles& f = MediaFiles::Get();
    const std::string scratch = f.dir.file("reference.bgr");
    struct Case {
        std::string path;
        double fraction;
        int picture;  // 25 pictures a second: picture n starts at n / 25 s
    };
    const Case cases[] = {
        {f.h264_aac, 0.5, 25}, {f.h264_aac, 0.74, 37}, {f.h265_pcm, 0.3, 15}, {f.h265_pcm, 0.0, 0}};
    for (const Case& c : cases) {
        MediaFilePlayer& p = Open(c.path);
        ASSERT_EQ(p.Play(), 1);
        ASSERT_TRUE(WaitShown(0));
        ASSERT_EQ(p.Pause(1), 1);
        const long before = p.PicturesShown();
        ASSERT_EQ(p.SetPos(c.fraction), 1);
        // Shown even while paused, and the clock then stands at the target.
        ASSERT_TRUE(WaitShown(before)) << c.path << " " << c.fraction;
        zolp::sleep_ms(100);
        EXPECT_NEAR(p.GetPos(), c.picture / 50.0, 0.021) << c.path << " " << c.fraction;
        const std::string bmp = f.dir.file("seek.bmp");
        ASSERT_EQ(p.Snap(bmp.c_str()), 1);
        zolp_test::BmpPicture pic = zolp_test::read_bmp24(bmp);
        ASSERT_EQ(pic.width, 320);
        ASSERT_EQ(pic.height, 240);
        const double at = zolp_test::mean_abs_diff(
            pic.bgr, zolp_test::reference_picture(c.path, c.picture, scratch));
        const double next = zolp_test::mean_abs_diff(
            pic.bgr, zolp_test::reference_picture(c.path, c.picture + 3, scratch));
        EXPECT_LT(at, 2.0) << c.path << " picture " << c.picture;
        EXPECT_LT(at, next) << c.path << " picture " << c.picture;
    }
    EXPECT_FALSE(has_fault_line(capture_)) << capture_.text();
}

TEST_F(MediaPlayerTest, PauseHoldsThePositionAndStopStartsAgainFromTheBeginning) {
    const MediaFiles& f = MediaFiles::Get();
    MediaFilePlayer& p = Open(f.h264_aac);
    ASSERT_EQ(p.Play(), 1);
    ASSERT_TRUE(zolp_test::wait_until([&] { return p.GetPos() >= 0.25; }));
    ASSERT_EQ(p.Pause(1), 1);
    const double held = p.GetPos();
    const long shown = p.PicturesShown();
    zolp::sleep_ms(300);
    EXPECT_DOUBLE_EQ(p.GetPos(), held);
    EXPECT_EQ(p.PicturesShown(), shown);
    // Running 40 ms moves on by about one picture.
    p.Pause(0);
    zolp::sleep_ms(40);
    p.Pause(1);
    EXPECT_GT(p.GetPos(), held);
    EXPECT_LT(p.GetPos(), held + 0.1);

    ASSERT_EQ(p.Stop(), 1);
    EXPECT_DOUBLE_EQ(p.GetPos(), 0.0);
    const long before = p.PicturesShown();
    ASSERT_EQ(p.Play(), 1);
    ASSERT_TRUE(WaitShown(before));
    ASSERT_EQ(p.Pause(1), 1);
    const std::string bmp = f.dir.file("restart.bmp");
    ASSERT_EQ(p.Snap(bmp.c_str()), 1);
    const std::vector<uint8_t> first =
        zolp_test::reference_picture(f.h264_aac, 0, f.dir.file("ref0.bgr"));
    const std::vector<uint8_t> later =
        zolp_test::reference_picture(f.h264_aac, 12, f.dir.file("ref12.bgr"));
    const zolp_test::BmpPicture pic = zolp_test::read_bmp24(bmp);
    EXPECT_LT(zolp_test::mean_abs_diff(pic.bgr, first), zolp_test::mean_abs_diff(pic.bgr, later));
    EXPECT_LT(p.GetPos(), 0.1);
    EXPECT_FALSE(has_fault_line(capture_)) << capture_.text();
}

TEST_F(MediaPlayerTest, APausedPictureIsDrawnAgainWhenTheWindowIsResized) {
    MediaFilePlayer& p = Open(MediaFiles::Get().no_audio);
    ASSERT_EQ(p.Play(), 1);
    ASSERT_TRUE(WaitShown(0, 5));
    ASSERT_EQ(p.Pause(1), 1);
    zolp::sleep_ms(100);
    const long draws = zolp::video::memory_surface_draw_count(surface_);
    ASSERT_TRUE(zolp::video::resize_memory_surface(surface_, 160, 120));
    ASSERT_TRUE(zolp_test::wait_until(
        [&] { return zolp::video::memory_surface_draw_count(surface_) > draws; }, 2000));
    std::vector<uint8_t> pixels(160 * 120 * 3);
    int w = 0, h = 0;
    ASSERT_EQ(zolp::video::read_memory_surface(surface_, pixels.data(),
                                               static_cast<int>(pixels.size()), &w, &h),
              static_cast<int>(pixels.size()));
    EXPECT_GT(*std::max_element(pixels.begin(), pixels.end()), 64) << "the picture, not black";
    zolp::sleep_ms(200);
    EXPECT_EQ(zolp::video::memory_surface_draw_count(surface_), draws + 1) << "once, not per pass";
}

TEST_F(MediaPlayerTest, ScaleChangesThePaceWithinItsLimits) {
    MediaFilePlayer& p = Open(MediaFiles::Get().h264_aac);
    for (double bad : {0.0, 0.1, 8.5, -1.0}) EXPECT_EQ(p.SetScale(bad), 0) << bad;
    EXPECT_DOUBLE_EQ(p.GetScale(), 1.0);
    ASSERT_EQ(p.SetScale(4.0), 1);
    const double t0 = zolp::monotonic_ms();
    ASSERT_EQ(p.Play(), 1);
    ASSERT_TRUE(zolp_test::wait_until([&] { return p.GetPos() >= 0.999; }, 10000));
    const double took = zolp::monotonic_ms() - t0;
    EXPECT_GE(took, 450.0);
    EXPECT_LE(took, 2500.0);
    EXPECT_DOUBLE_EQ(p.GetScale(), 4.0);
}

// The tone of the file reaches the WAV backend whole: its length and its pitch.
TEST_F(MediaPlayerTest, SoundPlaysIntoTheWavBackendInItsLength) {
    const MediaFiles& f = MediaFiles::Get();
    const std::string wav = f.dir.file("sound.wav");
    setenv("ZOLP_AUDIO_OUT", ("wav:" + wav).c_str(), 1);
    MediaFilePlayer& p = Open(f.h264_aac);
    p.SetVolume(0x1FFFF);  // beyond 16 bits counts as full
    ASSERT_EQ(p.Play(), 1);
    const bool ended = zolp_test::wait_until([&] { return p.GetPos() >= 0.999; }, 10000);
    zolp::sleep_ms(300);
    p.CloseSound();
    p.Stop();
    setenv("ZOLP_AUDIO_OUT", "null", 1);
    ASSERT_TRUE(ended);
    std::vector<uint8_t> b = zolp_test::read_all(wav);
    ASSERT_GT(b.size(), 44u);
    EXPECT_EQ(zolp_test::le32_at(b, 24), 48000u);
    const int channels = b[22];
    const size_t samples = (b.size() - 44) / 2 / channels;
    EXPECT_NEAR(samples / 48000.0, 2.0, 0.1);
    // Zero crossings of the first channel: twice the pitch per second.
    size_t crossings = 0;
    int16_t prev = 0;
    for (size_t i = 0; i < samples; ++i) {
        int16_t s = static_cast<int16_t>(b[44 + i * 2 * channels] | b[45 + i * 2 * channels] << 8);
        if ((s >= 0) != (prev >= 0)) ++crossings;
        prev = s;
    }
    EXPECT_NEAR(crossings / (samples / 48000.0), 2000.0, 60.0);
    EXPECT_FALSE(has_fault_line(capture_)) << capture_.text();
}

TEST_F(MediaPlayerTest, ATruncatedFilePlaysWhatItHoldsAndStopsCleanly) {
    const MediaFiles& f = MediaFiles::Get();
    MediaFilePlayer p;
    p.setDecoderLoader(&loader_);
    ASSERT_EQ(p.OpenFile(f.truncated.c_str()), 1);
    p.SetVideoWnd(surface_);
    ASSERT_EQ(p.Play(), 1);
    ASSERT_TRUE(zolp_test::wait_until([&] { return p.PicturesShown() >= 10; }));
    // Seeking beyond the data there is shows the last picture there is.
    ASSERT_EQ(p.SetPos(0.9), 1);
    zolp::sleep_ms(300);
    EXPECT_EQ(p.Snap(f.dir.file("cut.bmp").c_str()), 1);
    EXPECT_EQ(p.Stop(), 1);
    p.CloseFile();
    EXPECT_EQ(p.Play(), 0);
}

// The decoders of media files are found by the rule of every decoder loader: the folder
// $ZOLP_DECODER_DIR names, then the folder beside the host program, then the system's libraries.
// Whichever it is, media files play, and one trace line says which was used.
TEST_F(MediaPlayerTest, MediaFilesPlayWithTheDecodersFoundByTheOneRule) {
    const MediaFiles& f = MediaFiles::Get();
    zolp_test::TempDir tmp;
    // A folder of links to the libraries the build's Decoder folder links to.
    const std::string beside = zolp::host_program_dir() + "/Decoder";
    const std::string links = tmp.file("links");
    std::filesystem::create_directories(links);
    for (const auto& entry : std::filesystem::directory_iterator(beside))
        std::filesystem::create_symlink(std::filesystem::canonical(entry.path()),
                                        links + "/" + entry.path().filename().string());
    struct Case {
        const char* what;
        std::string env;     // ZOLP_DECODER_DIR, "" to leave it unset
        std::string folder;  // the folder beside the host that the loader is given
        std::string source;  // where the decoders come from ("" for the system's)
        std::string line;    // the trace line that says so
    };
    const Case cases[] = {
        {"ZOLP_DECODER_DIR", links, beside, links, "FFmpeg from " + links + "\r\n"},
        {"beside the host", "", beside, beside, "FFmpeg from " + beside + "\r\n"},
        {"no folder beside the host", "", tmp.file("Decoder"), "",
         "no usable FFmpeg in " + tmp.file("Decoder") + "; the system's libraries are used\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.env.empty())
            unsetenv("ZOLP_DECODER_DIR");
        else
            setenv("ZOLP_DECODER_DIR", c.env.c_str(), 1);
        capture_.clear();
        MediaDecoderLoader loader;
        ASSERT_TRUE(loader.load(c.folder.c_str())) << capture_.text();
        unsetenv("ZOLP_DECODER_DIR");
        loader.init();
        EXPECT_EQ(loader.Directory(), c.source);
        EXPECT_EQ(capture_.count("ZOL_H264_Sdk::LoadDecoder: " + c.line), 1u) << capture_.text();
        {
            MediaFilePlayer p;
            p.setDecoderLoader(&loader);
            ASSERT_EQ(p.OpenFile(f.h264_aac.c_str()), 1) << capture_.text();
            p.SetVideoWnd(surface_);
            ASSERT_EQ(p.Play(), 1);
            EXPECT_TRUE(zolp_test::wait_until([&] { return p.PicturesShown() >= 3; }));
            p.Stop();
        }
        loader.uninit();
        loader.unload();
    }
}

// The child half of the test below: run in a copy of this program, as a host program would.
constexpr const char* kHostChildFile = "ZOLP_MEDIA_HOST_CHILD_FILE";

TEST(MediaHostChild, OpensAndPlaysTheGivenFile) {
    const char* path = std::getenv(kHostChildFile);
    if (path == nullptr) GTEST_SKIP() << "run by the test below";
    // As the library's start-up does: the decoders of the folder beside the host program.
    MediaDecoderLoader loader;
    ASSERT_TRUE(loader.load((zolp::host_program_dir() + "/Decoder").c_str()));
    loader.init();
    HWND surface = zolp::video::create_memory_surface(320, 240);
    {
        MediaFilePlayer p;
        p.setDecoderLoader(&loader);
        ASSERT_EQ(p.OpenFile(path), 1);
        p.SetVideoWnd(surface);
        ASSERT_EQ(p.Play(), 1);
        EXPECT_TRUE(zolp_test::wait_until([&] { return p.PicturesShown() >= 3; }));
        p.Stop();
    }
    zolp::video::destroy_memory_surface(surface);
    loader.uninit();
    loader.unload();
}

// A host program with no Decoder folder beside it plays media files with the system's
// libraries, as it plays recordings and block files.
TEST_F(MediaPlayerTest, AHostWithoutADecoderFolderPlaysMediaFiles) {
    zolp_test::TempDir tmp;
    const std::string host = std::filesystem::weakly_canonical(tmp.file("host")).string();
    std::filesystem::create_directories(host);
    const std::string copy = host + "/viewer";
    std::filesystem::copy_file("/proc/self/exe", copy);
    const std::string trace = tmp.file("trace.log");
    const std::string out = tmp.file("out.txt");
    const std::string cmd = "env -u ZOLP_DECODER_DIR ZOLP_DEBUG='file:" + trace + "' " +
                            kHostChildFile + "='" + MediaFiles::Get().h264_aac + "' '" + copy +
                            "' --gtest_filter=MediaHostChild.* >'" + out + "' 2>&1";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto read_text = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    EXPECT_NE(read_text(out).find("[  PASSED  ] 1 test."), std::string::npos) << read_text(out);
    const std::string text = read_text(trace);
    EXPECT_NE(text.find("MediaDecoderLoader::load(" + host + "/Decoder)"), std::string::npos)
        << text;
    EXPECT_NE(text.find("ZOL_H264_Sdk::LoadDecoder: no usable FFmpeg in " + host +
                        "/Decoder; the system's libraries are used\r\n"),
              std::string::npos)
        << text;
}

}  // namespace
