// Every writer of the library against paths it must not touch: a device, a read-only file, a
// link to a folder, an empty folder, a fifo, a link to a device or to nothing, an existing file
// under a cancelled export or a failed write. Each leaves the path as it was, with no file of
// its own left beside it, and says why on the trace channel. Over an existing writable file,
// and through a link to one, the writer replaces the file whole.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "support/array_desc.h"
#include "support/device_node.h"
#include "support/ffmpeg_cli.h"
#include "support/player_support.h"
#include "support/temp_dir.h"
#include "support/trace_child.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

namespace fs = std::filesystem;
namespace zw = zolp::writer;

// What a path is, as far as a writer could change it: its kind and mode (the link itself, not
// followed), a link's text, a regular file's bytes, a folder's names.
struct PathState {
    bool exists = false;
    mode_t mode = 0;
    std::string link;
    std::vector<uint8_t> bytes;
    std::vector<std::string> names;

    bool operator==(const PathState& o) const {
        return exists == o.exists && mode == o.mode && link == o.link && bytes == o.bytes &&
               names == o.names;
    }
};

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

PathState state_of(const std::string& path) {
    PathState s;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.mode = st.st_mode;
    if (S_ISLNK(st.st_mode)) s.link = fs::read_symlink(path).string();
    if (S_ISREG(st.st_mode)) s.bytes = zolp_test::read_all(path);
    if (S_ISDIR(st.st_mode)) s.names = names_in(path);
    return s;
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

COleDateTime utc_fields(uint32_t t) {
    const time_t tt = static_cast<time_t>(t);
    struct tm f;
    gmtime_r(&tt, &f);
    return COleDateTime(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
}

// The sources every writer reads, made once for the program: a block file of 130 s with a
// track (played, paused on its first picture, for the snapshot) and an array of two files.
struct Sources {
    zolp_test::TempDir dir;
    std::string block, array_files[2];
    zw::BlockInfo block_info;
    uint32_t array_begin = 0;
    long block_handle = 0, array_handle = 0, playing = 0;
    ZOLP_HWND surface = 0;
    zolp_test::ArrayDesc desc;
    zolp_test::Shown shown;

    bool Make() {
        block = dir.file("drive.tmm");
        zw::BlockSpec spec;
        spec.media.width = 176;
        spec.media.height = 144;
        spec.media.frame_count = 25 * 130;
        spec.media.reuse_frames = 25;
        spec.media.audio = zw::AudioKind::kNone;
        spec.position_track = true;
        if (!zw::write_block_file(block, spec, &block_info)) return false;
        if (ZOLP_OpenBlockFile(block.c_str(), block_handle, 0, nullptr, nullptr) != 1) return false;

        zw::BlockSpec part;
        part.media.width = 176;
        part.media.height = 144;
        part.media.frame_count = 50;
        part.media.audio = zw::AudioKind::kNone;
        std::vector<zw::BlockInfo> infos;
        const std::vector<std::string> names = zw::route_file_names(dir.file("part.tmm"), 2);
        if (!zw::write_block_route(names, part, &infos)) return false;
        for (int k = 0; k < 2; ++k) {
            array_files[k] = names[k];
            const DWORD begin = infos[k].file_info.StartTime() - zolp::block::kTimeBaseOffset;
            desc.add(names[k], begin, begin + 2);
        }
        array_begin = desc.tables.front()->dwBeginTime;
        desc.array.dwBeginTime = array_begin;
        desc.array.dwEndTime = desc.tables.back()->dwEndTime;
        if (ZOLP_OpenBlockFileArray(&desc.array, array_handle, nullptr, nullptr) != 1) return false;

        if (ZOLP_OpenBlockFile(block.c_str(), playing, 0, &zolp_test::Shown::Callback, &shown) != 1)
            return false;
        surface = ZOLP_CreateMemorySurface(176, 144);
        if (ZOLP_Play(playing, surface) != 1) return false;
        if (!zolp_test::wait_until([&] { return shown.size() >= 1; })) return false;
        return ZOLP_Pause(playing, 1) == 1;
    }
    ~Sources() {
        for (long h : {block_handle, array_handle, playing})
            if (h != 0) ZOLP_CloseFile(h);
        if (surface != 0) ZOLP_DestroyMemorySurface(surface);
    }
};

Sources* sources = nullptr;

// One writer of the library through its public call. `write` answers whether the call says it
// wrote the file; `cancel` makes a cancellable writer stop half way.
struct Writer {
    const char* name;
    std::function<bool(const std::string& out, bool cancel)> write;
    bool cancellable = false;
    bool answers = true;      // false: the call's answer does not tell (the snapshot)
    bool own_folder = false;  // the path is made from an input's (the analysis report)
};

// Stops the export half way, when its file is being written.
int cancel_half_way(int percent, void*) {
    return percent >= 50 ? 0 : 1;
}

std::vector<Writer> writers() {
    Sources& s = *sources;
    const uint32_t key0 = s.block_info.entries.front().nTime - zolp::block::kTimeBaseOffset;
    return {
        {"mp4",
         [&s](const std::string& out, bool cancel) {
             return ZOLP_ExportMp4(s.block_handle, out.c_str(), 0, 0,
                                   cancel ? &cancel_half_way : nullptr, nullptr) == 1;
         },
         true},
        {"contact_sheet",
         [&s](const std::string& out, bool) {
             return ZOLP_ExportContactSheet(s.block_handle, out.c_str(), 60, 3) > 0;
         }},
        {"track_gpx",
         [&s](const std::string& out, bool) {
             return ZOLP_ExportTrack(s.block_handle, out.c_str(), ZOLP_TRACK_GPX, nullptr) > 0;
         }},
        {"route_svg",
         [&s](const std::string& out, bool) {
             return ZOLP_ExportTrack(s.block_handle, out.c_str(), ZOLP_TRACK_SVG, nullptr) > 0;
         }},
        {"clip",
         [&s, key0](const std::string& out, bool) {
             COleDateTime from = utc_fields(key0), to = utc_fields(key0 + 3);
             return ZOLP_ClipFile(s.block_handle, out.c_str(), &from, &to) == 1;
         }},
        {"array_clip",
         [&s](const std::string& out, bool) {
             COleDateTime from = utc_fields(s.array_begin), to = utc_fields(s.array_begin + 1);
             return ZOLP_ClipFile(s.array_handle, out.c_str(), &from, &to) == 1;
         }},
        {"snapshot",
         [&s](const std::string& out, bool) {
             ZOLP_GetPicture(s.playing, out.c_str());
             return true;
         },
         false, false},
        {"analysis",
         [](const std::string& out, bool) {
             // The report of the recording `out` without its ".txt".
             const std::string rec = out.substr(0, out.size() - 4);
             return ZOLP_AnalyseFile(rec.c_str()) != 0;
         },
         false, true, true},
    };
}

// A recording of 200 frames: its analysis report is some kilobytes long.
void make_recording(const std::string& path) {
    zw::RecordingSpec spec;
    spec.media.width = 176;
    spec.media.height = 144;
    spec.media.frame_count = 200;
    spec.media.reuse_frames = 25;
    ASSERT_TRUE(zw::write_recording(path, spec, nullptr));
}

// Makes the file of no more than this many bytes in the whole process while it lives; a write
// past it fails (with SIGXFSZ ignored) instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {bytes, old_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, SIG_DFL);
    }

private:
    struct rlimit old_;
};

enum class Expect { kRefused, kReplaced };

// One path the writers meet. `make` builds it in `folder` and gives the path to write (the
// system's null device lies outside it).
struct PathCase {
    const char* name;
    std::function<std::string(const std::string& folder)> make;
    Expect expect;
    bool cancel = false;
    bool failing_write = false;
};

const std::string kOld = "what was here before\n";

std::vector<PathCase> path_cases() {
    auto regular = [](const std::string& p, mode_t mode) {
        write_text(p, kOld);
        ::chmod(p.c_str(), mode);
        return p;
    };
    return {
        {"device_node",
         [](const std::string& f) { return zolp_test::private_device_node(f + "/out.txt"); },
         Expect::kRefused},
        {"read_only_file",
         [regular](const std::string& f) { return regular(f + "/out.txt", 0444); },
         Expect::kRefused},
        {"link_to_folder",
         [](const std::string& f) {
             fs::create_directory(f + "/folder");
             write_text(f + "/folder/kept", kOld);
             fs::create_directory_symlink(f + "/folder", f + "/out.txt");
             return f + "/out.txt";
         },
         Expect::kRefused},
        {"empty_folder",
         [](const std::string& f) {
             fs::create_directory(f + "/out.txt");
             return f + "/out.txt";
         },
         Expect::kRefused},
        {"fifo",
         [](const std::string& f) {
             ::mkfifo((f + "/out.txt").c_str(), 0644);
             return f + "/out.txt";
         },
         Expect::kRefused},
        {"link_to_device",
         [](const std::string& f) {
             fs::create_symlink("/dev/null", f + "/out.txt");
             return f + "/out.txt";
         },
         Expect::kRefused},
        {"link_to_nothing",
         [](const std::string& f) {
             fs::create_symlink(f + "/missing", f + "/out.txt");
             return f + "/out.txt";
         },
         Expect::kRefused},
        {"existing_file_cancelled",
         [regular](const std::string& f) { return regular(f + "/out.txt", 0644); },
         Expect::kRefused, true},
        {"existing_file_failed_write",
         [regular](const std::string& f) { return regular(f + "/out.txt", 0644); },
         Expect::kRefused, false, true},
        {"existing_file_replaced",
         [regular](const std::string& f) { return regular(f + "/out.txt", 0640); },
         Expect::kReplaced},
        {"link_to_file_written_through",
         [regular](const std::string& f) {
             regular(f + "/real.txt", 0640);
             fs::create_symlink(f + "/real.txt", f + "/out.txt");
             return f + "/out.txt";
         },
         Expect::kReplaced},
    };
}

class Outputs : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() {
        setenv("TZ", "UTC", 1);
        tzset();
        sources = new Sources;
        made_ = sources->Make();
    }
    static void TearDownTestSuite() {
        delete sources;
        sources = nullptr;
    }
    static bool made_;
};

bool Outputs::made_ = false;

TEST_P(Outputs, LeavesWhatItMayNotWriteAsItWas) {
    ASSERT_TRUE(made_) << "the sources could not be made";
    const std::vector<Writer> all = writers();
    const auto found =
        std::find_if(all.begin(), all.end(), [](const Writer& x) { return x.name == GetParam(); });
    ASSERT_NE(found, all.end());
    const Writer& w = *found;
    for (const PathCase& c : path_cases()) {
        if (c.cancel && !w.cancellable) continue;
        SCOPED_TRACE(c.name);
        zolp_test::TempDir folder;
        const std::string out = c.make(folder.path());
        // The folder the writer's own file would go to.
        const std::string real_folder = fs::path(out).parent_path().string();
        if (w.own_folder) {
            if (real_folder != folder.path()) continue;  // the report lies beside its recording
            make_recording(out.substr(0, out.size() - 4));
        }
        const PathState before = state_of(out);
        const std::string target = fs::is_symlink(out) ? fs::read_symlink(out).string() : out;
        const PathState target_before = state_of(target);
        const std::vector<std::string> names_before = names_in(real_folder);

        bool wrote = false;
        const std::string trace = zolp_test::trace_of([&] {
            if (c.failing_write) {
                FileSizeLimit limit(512);
                wrote = w.write(out, c.cancel);
            } else {
                wrote = w.write(out, c.cancel);
            }
        });

        EXPECT_EQ(names_in(real_folder), names_before) << "a file of its own left behind";
        if (c.expect == Expect::kRefused) {
            if (w.answers) {
                EXPECT_FALSE(wrote);
            }
            EXPECT_TRUE(state_of(out) == before) << "the path was changed";
            EXPECT_TRUE(state_of(target) == target_before) << "what it names was changed";
            // Refusals say why (a cancel is no failure; lines past the size limit are lost).
            if (!c.cancel && !c.failing_write) {
                EXPECT_NE(trace.find("not written"), std::string::npos) << trace;
            }
        } else {
            if (w.answers) {
                EXPECT_TRUE(wrote);
            }
            EXPECT_EQ(trace.find("not written"), std::string::npos) << trace;
            const PathState after = state_of(target);
            ASSERT_TRUE(after.exists);
            EXPECT_TRUE(S_ISREG(after.mode));
            EXPECT_EQ(after.mode & 07777, 0640u) << "the replaced file's mode is kept";
            EXPECT_FALSE(after.bytes.empty());
            EXPECT_NE(after.bytes, target_before.bytes);
            // A link stays the link it was.
            EXPECT_EQ(state_of(out).link, before.link);
        }
    }
}

std::string writer_name(const ::testing::TestParamInfo<std::string>& info) {
    return info.param;
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, Outputs,
                         ::testing::Values("mp4", "contact_sheet", "track_gpx", "route_svg", "clip",
                                           "array_clip", "snapshot", "analysis"),
                         writer_name);

// A new file gets the mode any created file gets: 0666 less the umask.
TEST(OutputsNew, NewFileModeFollowsTheUmask) {
    zolp_test::TempDir dir;
    const std::string src = dir.file("drive.tmm");
    zw::BlockSpec spec;
    spec.media.width = 176;
    spec.media.height = 144;
    spec.media.frame_count = 50;
    spec.media.audio = zw::AudioKind::kNone;
    spec.position_track = true;
    ASSERT_TRUE(zw::write_block_file(src, spec, nullptr));
    long h = 0;
    ASSERT_EQ(ZOLP_OpenBlockFile(src.c_str(), h, 0, nullptr, nullptr), 1);
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        const mode_t old = ::umask(mask);
        const std::string out = dir.file("track" + std::to_string(mask) + ".gpx");
        EXPECT_GT(ZOLP_ExportTrack(h, out.c_str(), ZOLP_TRACK_GPX, nullptr), 0);
        ::umask(old);
        struct stat st;
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
    }
    ZOLP_CloseFile(h);
}

}  // namespace

int main(int argc, char** argv) {
    return zolp_test::run_tests_with_trace_file(argc, argv);
}
