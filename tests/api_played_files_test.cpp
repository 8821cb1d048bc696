// No snapshot or export writes over a file its handle plays. A snapshot of every kind of
// handle (recording, block file, array, compressed path, media file) onto one of its own files,
// by name, hard link or symbolic link, answers 0, says why and leaves the file as it was, while
// a snapshot to a new path is written as before. An export of an array onto a member that the
// walk leaves out (its span empty or reversed) is refused in the same way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "support/array_desc.h"
#include "support/ffmpeg_cli.h"
#include "support/media_files.h"
#include "support/player_support.h"
#include "support/temp_dir.h"
#include "support/trace_child.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

namespace fs = std::filesystem;
namespace zw = zolp::writer;

constexpr int kWidth = 176, kHeight = 144;

zw::MediaSpec small_media(int frames) {
    zw::MediaSpec media;
    media.width = kWidth;
    media.height = kHeight;
    media.fps = 10;
    media.gop = 10;
    media.frame_count = frames;
    media.audio = zw::AudioKind::kNone;
    return media;
}

bool write_block(const std::string& path, uint32_t utc_start, int frames, bool track = false,
                 zw::BlockInfo* info = nullptr) {
    zw::BlockSpec spec;
    spec.media = small_media(frames);
    spec.start_time = utc_start + zolp::block::kTimeBaseOffset;
    spec.position_track = track;
    return zw::write_block_file(path, spec, info);
}

// An array of four block files: two played one after the other, then one whose table spans
// nothing (begin == end) and one whose span is reversed. The last two are never played, yet
// they are files of the array all the same.
struct ArrayFiles {
    static constexpr uint32_t kStart = 1700000000u;
    std::vector<std::string> played, unplayed;
    zolp_test::ArrayDesc desc;

    // `track`: the played files carry a position track (sparse files of ~256 MB).
    bool Make(const zolp_test::TempDir& dir, bool track) {
        for (int k = 0; k < 2; ++k) {
            played.push_back(dir.file("played-" + std::to_string(k) + ".tmm"));
            if (!write_block(played.back(), kStart + 3 * k, 20, track)) return false;
            desc.add(played.back(), kStart + 3 * k, kStart + 3 * k + 2);
        }
        const std::pair<DWORD, DWORD> spans[] = {{kStart + 1, kStart + 1}, {kStart + 2, kStart}};
        for (const auto& [begin, end] : spans) {
            unplayed.push_back(dir.file("unplayed-" + std::to_string(unplayed.size()) + ".tmm"));
            if (!write_block(unplayed.back(), begin, 10)) return false;
            desc.add(unplayed.back(), begin, end);
        }
        desc.array.dwBeginTime = kStart;
        desc.array.dwEndTime = kStart + 5;
        return true;
    }
};

// The names a call might be given for `file`: itself, a hard link and a symbolic link to it.
std::vector<std::string> names_of(const std::string& file, const std::string& folder) {
    static int made = 0;
    const std::string hard = folder + "/hard-" + std::to_string(made) + ".bmp";
    const std::string soft = folder + "/soft-" + std::to_string(made) + ".bmp";
    ++made;
    if (::link(file.c_str(), hard.c_str()) != 0) return {};
    fs::create_symlink(file, soft);
    return {file, hard, soft};
}

// One kind of handle, playing into a memory surface until a picture is on show.
struct HandleKind {
    const char* name;
    std::function<long()> open;  // 0 when it cannot be opened
    std::vector<std::string> files;
    int fresh_answer;  // what a snapshot to a new path answers
};

class PlayedFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new zolp_test::TempDir;
        made_ = Make();
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        delete array_;
        array_ = nullptr;
    }
    static bool Make() {
        recording_ = dir_->file("rec.tmm");
        zw::RecordingSpec spec;
        spec.media = small_media(20);
        if (!zw::write_recording(recording_, spec, nullptr)) return false;
        block_ = dir_->file("block.tmm");
        compressed_ = dir_->file("compressed.dat");
        if (!write_block(block_, 1700000000u, 20) || !write_block(compressed_, 1700000000u, 20))
            return false;
        media_ = dir_->file("media.nvm");
        if (!zw::write_media_file(media_, small_media(20), nullptr)) return false;
        array_ = new ArrayFiles;
        return array_->Make(*dir_, false);
    }

    static std::vector<HandleKind> Kinds() {
        std::vector<std::string> members = array_->played;
        members.insert(members.end(), array_->unplayed.begin(), array_->unplayed.end());
        return {
            {"recording",
             [] { return ZOLP_OpenFile(recording_.c_str(), nullptr, nullptr); },
             {recording_},
             0},
            {"block file",
             [] {
                 long h = 0;
                 return ZOLP_OpenBlockFile(block_.c_str(), h, 0, nullptr, nullptr) == 1 ? h : 0;
             },
             {block_},
             0},
            {"array",
             [] {
                 long h = 0;
                 return ZOLP_OpenBlockFileArray(&array_->desc.array, h, nullptr, nullptr) == 1 ? h
                                                                                               : 0;
             },
             members, 1},
            {"compressed path",
             [] {
                 long h = 0;
                 return ZOLP_OpenBlockFileByCompress(compressed_.c_str(), h, 0, nullptr, nullptr) ==
                                1
                            ? h
                            : 0;
             },
             {compressed_},
             0},
            {"media file",
             [] { return ZOLP_OpenFile(media_.c_str(), nullptr, nullptr); },
             {media_},
             1},
        };
    }

    static zolp_test::TempDir* dir_;
    static bool made_;
    static std::string recording_, block_, compressed_, media_;
    static ArrayFiles* array_;
};

zolp_test::TempDir* PlayedFiles::dir_ = nullptr;
bool PlayedFiles::made_ = false;
std::string PlayedFiles::recording_, PlayedFiles::block_, PlayedFiles::compressed_,
    PlayedFiles::media_;
ArrayFiles* PlayedFiles::array_ = nullptr;

TEST_F(PlayedFiles, SnapshotNeverReplacesAFileTheHandlePlays) {
    if (zw::encoder_name(zw::VideoCodec::kH264).empty()) GTEST_SKIP() << "no H.264 encoder";
    ASSERT_TRUE(made_) << "the files could not be written";
    for (const HandleKind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        const long h = kind.open();
        ASSERT_NE(h, 0);
        const ZOLP_HWND surface = ZOLP_CreateMemorySurface(kWidth, kHeight);
        ASSERT_EQ(ZOLP_Play(h, surface), 1);
        ASSERT_TRUE(zolp_test::wait_until([&] {
            return ZOLP_GetMemorySurfaceDrawCount(surface) >= 1;
        })) << "no picture was shown";

        for (const std::string& file : kind.files) {
            const std::vector<uint8_t> before = zolp_test::read_all(file);
            ASSERT_FALSE(before.empty());
            const std::vector<std::string> names = names_of(file, dir_->path());
            ASSERT_EQ(names.size(), 3u);
            for (const std::string& name : names) {
                SCOPED_TRACE(name);
                int answer = -1;
                const std::string trace =
                    zolp_test::trace_of([&] { answer = ZOLP_GetPicture(h, name.c_str()); });
                EXPECT_EQ(answer, 0);
                EXPECT_NE(trace.find("snapshot: " + name + " not written: "), std::string::npos)
                    << trace;
                EXPECT_TRUE(zolp_test::read_all(file) == before) << "the played file was changed";
            }
            EXPECT_TRUE(fs::is_symlink(names[2])) << "the link stays a link";
            for (size_t k = 1; k < names.size(); ++k) fs::remove(names[k]);
        }

        // Any other path is written as before, with the kind's usual answer.
        const std::string fresh = dir_->file(std::string(kind.name) + ".bmp");
        EXPECT_EQ(ZOLP_GetPicture(h, fresh.c_str()), kind.fresh_answer);
        const zolp_test::BmpPicture pic = zolp_test::read_bmp24(fresh);
        EXPECT_EQ(pic.width, kWidth);
        EXPECT_EQ(pic.height, kHeight);

        EXPECT_EQ(ZOLP_CloseFile(h), 1);
        ZOLP_DestroyMemorySurface(surface);
    }
}

// Each export that takes an array, onto each member the walk leaves out (and a hard link to
// one): refused, the member as it was; a new path is written.
TEST(PlayedFilesExport, ArrayExportNeverReplacesAnUnplayedMember) {
    if (zw::encoder_name(zw::VideoCodec::kH264).empty()) GTEST_SKIP() << "no H.264 encoder";
    zolp_test::TempDir dir;
    ArrayFiles files;
    ASSERT_TRUE(files.Make(dir, true));
    long h = 0;
    ASSERT_EQ(ZOLP_OpenBlockFileArray(&files.desc.array, h, nullptr, nullptr), 1);

    struct Export {
        const char* name;
        std::function<bool(const std::string&)> write;  // whether the call says it wrote
    };
    const Export exports[] = {
        {"mp4",
         [h](const std::string& out) {
             return ZOLP_ExportMp4(h, out.c_str(), 0, 0, nullptr, nullptr) == 1;
         }},
        {"track",
         [h](const std::string& out) {
             return ZOLP_ExportTrack(h, out.c_str(), ZOLP_TRACK_GPX, nullptr) > 0;
         }},
        {"route",
         [h](const std::string& out) {
             return ZOLP_ExportTrack(h, out.c_str(), ZOLP_TRACK_SVG, nullptr) > 0;
         }},
        {"contact sheet",
         [h](const std::string& out) { return ZOLP_ExportContactSheet(h, out.c_str(), 1, 2) > 0; }},
    };
    std::vector<std::string> targets = files.unplayed;
    const std::string hard = dir.file("hard.tmm");
    ASSERT_EQ(::link(files.unplayed[0].c_str(), hard.c_str()), 0);
    targets.push_back(hard);
    for (const Export& e : exports) {
        SCOPED_TRACE(e.name);
        for (const std::string& out : targets) {
            SCOPED_TRACE(out);
            const std::vector<uint8_t> before[2] = {zolp_test::read_all(files.unplayed[0]),
                                                    zolp_test::read_all(files.unplayed[1])};
            bool wrote = true;
            const std::string trace = zolp_test::trace_of([&] { wrote = e.write(out); });
            EXPECT_FALSE(wrote);
            EXPECT_NE(trace.find("not written"), std::string::npos) << trace;
            EXPECT_TRUE(zolp_test::read_all(files.unplayed[0]) == before[0])
                << "a member was changed";
            EXPECT_TRUE(zolp_test::read_all(files.unplayed[1]) == before[1])
                << "a member was changed";
        }
        const std::string fresh = dir.file(std::string(e.name) + ".out");
        EXPECT_TRUE(e.write(fresh)) << "a new path is written";
        EXPECT_TRUE(fs::is_regular_file(fresh));
    }
    EXPECT_EQ(ZOLP_CloseFile(h), 1);
}

}  // namespace

int main(int argc, char** argv) {
    return zolp_test::run_tests_with_trace_file(argc, argv);
}
