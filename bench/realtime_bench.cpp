// Many channels in real time: N block files played through the public calls into N X11 windows
// of an Xvfb server the benchmark starts, the process pinned to two CPUs.
//
// 1. The goals, side by side with the peers run in the same process tree on the same CPUs:
//    D1 H.264 into 352x288 windows at 1, 16, 48 and 64 channels (64 also with the small-window
//    economy): the share of pictures on time, the CPU per picture shown, and its ratio to the
//    ffmpeg tool decoding back to back (one thread, its own cost only), to N ffmpeg tools
//    decoding in real time (-re) at once, and to N mpv players when mpv is installed. The
//    economy's picture quality: PSNR against the exact decode at the window's size.
// 2. For D1 H.264 into same-size and half-size windows, and 1080p H.264 into half-size windows,
//    N players at a time, N rising until fewer than 97 % of the pictures due in the measuring
//    window were shown on time (no later than one frame interval after their due time): per N
//    the share on time, the whole process's CPU per picture shown and its ratio to the
//    reference (the ffmpeg tool to bottom-up BGR24); then the largest N that held.
// 3. What a player costs doing nothing: open and not playing, paused, waiting for a step (per
//    player, % of one core, beside the process with no player open).
// 4. Memory per extra D1 player (resident set), measured first.
// Every tool's start-up is taken off its figures (a run stopped after one frame is subtracted).
// Prints figures; never fails. The CPUs are the last two this process may use, or
// $ZOLP_BENCH_CPUS ("2,3"); the X server runs unpinned, as a desktop's would.
// $ZOLP_REALTIME_GOALS_ONLY=1 stops after part 1.
#include <X11/Xlib.h>
#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZOLPlaySDK.h"
#include "bench/bench_support.h"
#include "bench/peer_tools.h"
#include "tests/support/xvfb_server.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using zolp_bench::process_cpu_ms;

constexpr double kIntervalMs = 40;  // 25 pictures a second
constexpr double kWarmMs = 2000;    // players settle (start-up, first key frame) first
constexpr double kMeasureMs = 4000;
constexpr double kOnTimeShare = 0.97;

double now_ms() {
    return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

void sleep_ms(double ms) {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

// Pins every thread of the process (the library's own started before main) and those to come.
std::string pin_to_two_cpus() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof(allowed), &allowed);
    std::vector<int> cpus;
    if (const char* env = std::getenv("ZOLP_BENCH_CPUS")) {
        std::stringstream in(env);
        std::string item;
        while (std::getline(in, item, ',')) cpus.push_back(std::atoi(item.c_str()));
    } else {
        for (int c = CPU_SETSIZE - 1; c >= 0 && cpus.size() < 2; --c)
            if (CPU_ISSET(c, &allowed)) cpus.insert(cpus.begin(), c);
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    std::string names;
    for (int c : cpus) {
        CPU_SET(c, &set);
        names += (names.empty() ? "" : ",") + std::to_string(c);
    }
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            const int tid = std::atoi(e->d_name);
            if (tid > 0) sched_setaffinity(tid, sizeof(set), &set);
        }
        closedir(d);
    }
    return names;
}

double resident_mib() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

// One player's pictures, counted by its play callback on the player's video thread.
struct Channel {
    double window_start = 0;  // the measuring window, set before the players start
    double window_end = 0;
    int count = 0;  // pictures shown so far
    double first = 0;
    std::atomic<int> shown_in_window{0};
    std::atomic<int> on_time_in_window{0};
    std::atomic<int> shown{0};

    // Picture k is due k intervals after the first (the player keeps that schedule).
    static void OnPicture(long, unsigned long, void* user) {
        auto* c = static_cast<Channel*>(user);
        const double t = now_ms();
        if (c->count == 0) c->first = t;
        const double lateness = t - (c->first + c->count * kIntervalMs);
        ++c->count;
        c->shown = c->count;
        if (t >= c->window_start && t < c->window_end) {
            ++c->shown_in_window;
            if (lateness <= kIntervalMs) ++c->on_time_in_window;
        }
    }
};

class WindowSet {
public:
    explicit WindowSet(Display* d) : dpy_(d) {}
    // `n` windows of w x h, side by side in rows, overlapping once the screen is full.
    std::vector<HWND> make(int n, int w, int h) {
        const int cols = std::max(1, DisplayWidth(dpy_, 0) / w);
        const int rows = std::max(1, DisplayHeight(dpy_, 0) / h);
        std::vector<HWND> out;
        for (int i = 0; i < n; ++i) {
            const int slot = i % (cols * rows);
            Window win = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), (slot % cols) * w,
                                             (slot / cols) * h, static_cast<unsigned>(w),
                                             static_cast<unsigned>(h), 0, 0, 0);
            XMapWindow(dpy_, win);
            windows_.push_back(win);
            out.push_back(reinterpret_cast<HWND>(static_cast<uintptr_t>(win)));
        }
        XSync(dpy_, False);
        return out;
    }
    void clear() {
        for (Window w : windows_) XDestroyWindow(dpy_, w);
        windows_.clear();
        XSync(dpy_, False);
    }

private:
    Display* dpy_;
    std::vector<Window> windows_;
};

struct Players {
    std::vector<long> handles;
    std::vector<std::unique_ptr<Channel>> channels;

    bool open(const std::string& path, int n, int economy = ZOLP_ECONOMY_OFF) {
        for (int i = 0; i < n; ++i) {
            channels.push_back(std::make_unique<Channel>());
            long h = 0;
            if (ZOLP_OpenBlockFile(path.c_str(), h, 0, &Channel::OnPicture,
                                   channels.back().get()) != 1 ||
                h == 0)
                return false;
            handles.push_back(h);
            if (ZOLP_SetDecodeEconomy(h, economy) != 1) return false;
        }
        return true;
    }
    ~Players() {
        for (long h : handles) ZOLP_CloseFile(h);
    }
};

struct RunFigures {
    double on_time = 0;  // share of the pictures due that were shown on time
    double cpu_per_picture = 0;
    int shown = 0;
};

RunFigures play_run(WindowSet& screen, const std::string& path, int n, int w, int h,
                    int economy = ZOLP_ECONOMY_OFF) {
    RunFigures fig;
    std::vector<HWND> windows = screen.make(n, w, h);
    {
        Players players;
        if (!players.open(path, n, economy)) return fig;
        const double start = now_ms();
        for (auto& c : players.channels) {
            c->window_start = start + kWarmMs;
            c->window_end = start + kWarmMs + kMeasureMs;
        }
        for (int i = 0; i < n; ++i) ZOLP_Play(players.handles[static_cast<size_t>(i)], windows[i]);
        sleep_ms(start + kWarmMs - now_ms());
        const double cpu0 = process_cpu_ms();
        sleep_ms(kMeasureMs);
        const double cpu = process_cpu_ms() - cpu0;
        int on_time = 0;
        for (auto& c : players.channels) {
            fig.shown += c->shown_in_window;
            on_time += c->on_time_in_window;
        }
        const double due = n * kMeasureMs / kIntervalMs;
        fig.on_time = std::min(1.0, on_time / due);
        fig.cpu_per_picture = fig.shown > 0 ? cpu / fig.shown : 0;
    }
    screen.clear();
    return fig;
}

void channel_search(WindowSet& screen, const char* name, const std::string& path, int w, int h,
                    const std::vector<int>& counts, const std::vector<double>& ref) {
    std::printf("\n%s into %dx%d windows (reference %.3f-%.3f ms per frame)\n", name, w, h,
                ref.empty() ? 0 : ref.front(), ref.empty() ? 0 : ref.back());
    std::printf("%8s %9s %14s %11s\n", "players", "on time", "CPU ms/picture", "ratio");
    int held = 0;
    for (int n : counts) {
        RunFigures f = play_run(screen, path, n, w, h);
        std::printf("%8d %8.1f%% %14.3f", n, f.on_time * 100, f.cpu_per_picture);
        if (!ref.empty() && ref.front() > 0)
            std::printf(" %5.2f-%-5.2f", f.cpu_per_picture / ref.back(),
                        f.cpu_per_picture / ref.front());
        std::printf("\n");
        if (f.on_time < kOnTimeShare) break;
        held = n;
    }
    std::printf("largest N with >= %.0f%% on time: %d\n", kOnTimeShare * 100, held);
}

// Per player, % of one core, over 3 s.
double idle_run(WindowSet& screen, const std::string& path, int n, const char* mode) {
    std::vector<HWND> windows = screen.make(n, 352, 288);
    double share = 0;
    {
        Players players;
        if (!players.open(path, n)) return -1;
        const std::string m = mode;
        if (m != "open") {
            for (int i = 0; i < n; ++i)
                ZOLP_Play(players.handles[static_cast<size_t>(i)], windows[i]);
            sleep_ms(1000);
            for (long h : players.handles) {
                if (m == "paused") ZOLP_Pause(h, 1);
                if (m == "step") ZOLP_OneByOne(h);
            }
        }
        sleep_ms(500);
        const double cpu0 = process_cpu_ms();
        sleep_ms(3000);
        share = (process_cpu_ms() - cpu0) / 3000.0 * 100.0 / n;
    }
    screen.clear();
    return share;
}

// The machine's load, as `uptime` tells it.
std::string uptime() {
    std::string out;
    if (FILE* p = popen("uptime", "r")) {
        char line[256];
        while (std::fgets(line, sizeof(line), p) != nullptr) out += line;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out.empty() ? "unknown" : out;
}

constexpr int kPeerFrames = 150;  // each peer shows 6 s of pictures

// The peers' figures for `n` channels of `stream`, CPU ms per picture (negative: not run).
struct PeerFigures {
    double ffmpeg_re = -1;
    double mpv = -1;
};

PeerFigures run_peers(const std::string& stream, int n, const std::string& log, bool have_mpv) {
    PeerFigures p;
    auto ffmpeg = [&](int frames) {
        return std::vector<std::string>{"ffmpeg",
                                        "-nostdin",
                                        "-v",
                                        "error",
                                        "-threads",
                                        "1",
                                        "-re",
                                        "-i",
                                        stream,
                                        "-frames:v",
                                        std::to_string(frames),
                                        "-f",
                                        "null",
                                        "-"};
    };
    p.ffmpeg_re =
        zolp_bench::copies_ms_per_picture(ffmpeg(kPeerFrames), ffmpeg(1), n, kPeerFrames, log);
    if (have_mpv) {
        auto mpv = [&](int frames) {
            return std::vector<std::string>{"mpv",
                                            "--no-config",
                                            "--no-terminal",
                                            "--no-audio",
                                            "--vo=x11",
                                            "--vd-lavc-threads=1",
                                            "--geometry=352x288",
                                            "--autofit=352x288",
                                            "--container-fps-override=25",
                                            "--frames=" + std::to_string(frames),
                                            stream};
        };
        p.mpv = zolp_bench::copies_ms_per_picture(mpv(kPeerFrames), mpv(1), n, kPeerFrames, log);
    }
    return p;
}

void print_ratio(const char* name, double ours, double peer, double goal) {
    if (peer <= 0) {
        std::printf("    %-28s %s\n", name, peer == -2 ? "not installed" : "did not run");
        return;
    }
    std::printf("    %-28s %8.3f ms  ratio %.2f (goal <= %.1f: %s)\n", name, peer, ours / peer,
                goal, ours / peer <= goal ? "met" : "missed");
}

struct GoalRun {
    int channels;
    int economy;  // 0 exact decode
    const char* name;
};

// The economy's quality: the first 50 pictures of the D1 file (the first at `first` ms) shown by
// time into a 352x288 memory surface, each mode against the exact decode; PSNR over all their
// pixels and that of the lowest picture.
void economy_quality(const std::string& d1, long long first) {
    constexpr int kPictures = 50;
    auto show_all = [&](int economy) {
        std::vector<std::vector<unsigned char>> out;
        long h = 0;
        if (ZOLP_OpenBlockFile(d1.c_str(), h, 0, nullptr, nullptr) != 1) return out;
        ZOLP_HWND surface = ZOLP_CreateMemorySurface(352, 288);
        ZOLP_SetDecodeEconomy(h, economy);
        ZOLP_Play(h, surface);
        ZOLP_Pause(h, 1);
        for (int k = kPictures - 1; k >= 0; --k) {
            const long long at = first + k * static_cast<long long>(kIntervalMs);
            ZOLP_SetPlayTimeMs(h, at);
            for (int wait = 0; wait < 2000 && ZOLP_GetPlayTimeMs(h) != at; ++wait) sleep_ms(1);
            std::vector<unsigned char> pixels(352 * 288 * 3);
            int w = 0, hh = 0;
            ZOLP_ReadMemorySurface(surface, pixels.data(), static_cast<int>(pixels.size()), &w,
                                   &hh);
            out.insert(out.begin(), std::move(pixels));
        }
        ZOLP_CloseFile(h);
        ZOLP_DestroyMemorySurface(surface);
        return out;
    };
    auto db = [](double mse) { return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse); };
    const auto exact = show_all(ZOLP_ECONOMY_OFF);
    for (const auto& [mode, name] : {std::pair<int, const char*>{ZOLP_ECONOMY_NONREF, "nonref"},
                                     std::pair<int, const char*>{ZOLP_ECONOMY_ALL, "all"}}) {
        const auto got = show_all(mode);
        if (got.size() != exact.size() || exact.empty()) {
            std::printf("economy %s: PSNR not measured\n", name);
            continue;
        }
        double sum = 0, worst = 1e9;
        size_t n = 0;
        for (size_t k = 0; k < got.size(); ++k) {
            double one = 0;
            for (size_t i = 0; i < got[k].size(); ++i) {
                const double d = double(got[k][i]) - double(exact[k][i]);
                one += d * d;
            }
            sum += one;
            n += got[k].size();
            worst = std::min(worst, db(one / double(got[k].size())));
        }
        std::printf(
            "economy %s: PSNR against the exact decode at 352x288, %d D1 pictures: "
            "%.2f dB over all, %.2f dB the lowest picture%s\n",
            name, kPictures, db(sum / double(n)), worst,
            sum == 0 ? " (identical: the file has no non-reference pictures)" : "");
    }
}

// Part 1 of the benchmark: every goal's figure beside the peers.
void goal_figures(WindowSet& screen, const std::string& d1, const std::string& d1_stream,
                  int d1_frames, long long first_ms) {
    const bool have_mpv = zolp_test::find_in_path("mpv");
    std::printf("\n== goals: D1 H.264 into 352x288 windows ==\nload before: %s\n",
                uptime().c_str());
    const std::string log = zolp_bench::bench_dir() + "/realtime_peers.log";
    // The decoder's own cost: the ffmpeg tool decoding back to back, nothing converted.
    const std::vector<double> b2b =
        zolp_bench::ffmpeg_ms_per_frame(d1_stream, "", "", d1_frames, 3);
    const double ffmpeg_b2b = b2b.empty() ? -1 : b2b.front();
    std::printf("ffmpeg back to back (1 thread, decode only): %.3f-%.3f ms per picture\n",
                ffmpeg_b2b, b2b.empty() ? -1 : b2b.back());
    const GoalRun runs[] = {{1, ZOLP_ECONOMY_OFF, "exact"},
                            {16, ZOLP_ECONOMY_OFF, "exact"},
                            {48, ZOLP_ECONOMY_OFF, "exact"},
                            {64, ZOLP_ECONOMY_OFF, "exact"},
                            {64, ZOLP_ECONOMY_NONREF, "economy nonref"},
                            {64, ZOLP_ECONOMY_ALL, "economy all"}};
    for (const GoalRun& r : runs) {
        RunFigures f = play_run(screen, d1, r.channels, 352, 288, r.economy);
        std::printf(
            "%2d channels (%s): %5.1f%% on time (goal >= 97%%: %s), %.3f ms CPU per "
            "picture\n",
            r.channels, r.name, f.on_time * 100, f.on_time >= kOnTimeShare ? "met" : "missed",
            f.cpu_per_picture);
        PeerFigures p = run_peers(d1_stream, r.channels, log, have_mpv);
        if (!have_mpv) p.mpv = -2;
        print_ratio("ffmpeg back to back", f.cpu_per_picture, ffmpeg_b2b, 1.0);
        print_ratio(("ffmpeg -re x" + std::to_string(r.channels)).c_str(), f.cpu_per_picture,
                    p.ffmpeg_re, 1.0);
        print_ratio(("mpv x" + std::to_string(r.channels)).c_str(), f.cpu_per_picture, p.mpv, 0.8);
    }
    economy_quality(d1, first_ms);
    std::printf("load after: %s\n", uptime().c_str());
}

bool write_block(const std::string& path, int w, int h, int frames, zolp::writer::BlockInfo* info) {
    zolp::writer::BlockSpec spec;
    spec.media.width = w;
    spec.media.height = h;
    spec.media.frame_count = frames;
    spec.media.gop = 25;
    spec.media.reuse_frames = 50;
    spec.media.audio = zolp::writer::AudioKind::kNone;
    std::string error;
    if (!zolp::writer::write_block_file(path, spec, info, &error)) {
        std::printf("realtime: cannot write %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main() {
    if (!zolp_test::find_in_path("Xvfb") || !zolp_test::find_in_path("ffmpeg")) {
        std::printf("realtime: Xvfb or the ffmpeg tool is not installed; nothing measured\n");
        return 0;
    }
    zolp_test::XvfbServer server;
    if (!server.start("5632x4608x24")) {
        std::printf("realtime: Xvfb did not start; nothing measured\n");
        return 0;
    }
    setenv("DISPLAY", server.display().c_str(), 1);
    const std::string cpus = pin_to_two_cpus();
    std::printf("realtime: process pinned to CPUs %s; X server %s unpinned\n", cpus.c_str(),
                server.display().c_str());
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        std::printf("realtime: cannot open the X display\n");
        return 0;
    }

    const std::string dir = zolp_bench::bench_dir();
    const std::string d1 = dir + "/realtime_d1.tmm", hd = dir + "/realtime_1080p.tmm";
    zolp::writer::BlockInfo d1_info, hd_info;
    if (!write_block(d1, 704, 576, 750, &d1_info) || !write_block(hd, 1920, 1080, 500, &hd_info))
        return 0;
    const std::string d1_stream = dir + "/realtime_d1.h264",
                      hd_stream = dir + "/realtime_1080p.h264";
    zolp_bench::extract_video_stream(d1, d1_info, d1_stream);
    zolp_bench::extract_video_stream(hd, hd_info, hd_stream);
    WindowSet screen(dpy);
    // ZOLP_REALTIME_PROFILE=N: one run of N D1 players into 352x288 windows only (the goals'
    // windows; ZOLP_REALTIME_PROFILE_ECONOMY=1 or 2 sets their economy), for a profiler to
    // watch (perf record -g -p ..., valgrind --tool=callgrind ...).
    if (const char* only = std::getenv("ZOLP_REALTIME_PROFILE")) {
        const int n = std::max(1, std::atoi(only));
        const char* economy = std::getenv("ZOLP_REALTIME_PROFILE_ECONOMY");
        RunFigures f =
            play_run(screen, d1, n, 352, 288, economy != nullptr ? std::atoi(economy) : 0);
        std::printf("%d D1 players: %.1f%% on time, %.3f ms CPU per picture\n", n, f.on_time * 100,
                    f.cpu_per_picture);
        screen.clear();
        XCloseDisplay(dpy);
        return 0;
    }
    goal_figures(screen, d1, d1_stream, d1_info.video_frames,
                 static_cast<long long>(d1_info.file_info.StartTime()) * 1000);
    if (const char* only = std::getenv("ZOLP_REALTIME_GOALS_ONLY"); only && *only == '1') {
        XCloseDisplay(dpy);
        return 0;
    }
    const std::string to_bgr = "-vf vflip -pix_fmt bgr24";
    const std::vector<double> d1_ref =
        zolp_bench::ffmpeg_ms_per_frame(d1_stream, "", to_bgr, d1_info.video_frames, 3);
    const std::vector<double> hd_ref =
        zolp_bench::ffmpeg_ms_per_frame(hd_stream, "", to_bgr, hd_info.video_frames, 3);

    // First, while the heap holds nothing of earlier runs: the resident set with one D1 player
    // playing, then with nine.
    {
        std::vector<HWND> windows = screen.make(9, 352, 288);
        Players one, eight;
        if (one.open(d1, 1)) {
            ZOLP_Play(one.handles[0], windows[0]);
            sleep_ms(2000);
            const double rss_one = resident_mib();
            if (eight.open(d1, 8)) {
                for (int i = 0; i < 8; ++i)
                    ZOLP_Play(eight.handles[static_cast<size_t>(i)], windows[i + 1]);
                sleep_ms(2000);
                std::printf(
                    "memory per extra D1 player: %.1f MiB (resident set, 1 against 9 "
                    "playing)\n",
                    (resident_mib() - rss_one) / 8);
            }
        }
    }
    screen.clear();
    channel_search(screen, "D1 H.264", d1, 352, 288, {8, 16, 24, 32, 40, 48, 56, 64, 80}, d1_ref);
    channel_search(screen, "D1 H.264", d1, 704, 576, {8, 16, 24, 32, 40, 48, 56, 64, 80}, d1_ref);
    channel_search(screen, "1080p H.264", hd, 960, 540, {1, 2, 3, 4, 6, 8, 10, 12, 16}, hd_ref);

    // The process with no player open has its own cost (the module's 1 ms tick timer): the
    // players' figures are what they add to it.
    std::printf("\nidle cost per player, %% of one core (16 D1 players, 3 s)\n");
    double baseline = 0;
    {
        const double cpu0 = process_cpu_ms();
        sleep_ms(3000);
        baseline = (process_cpu_ms() - cpu0) / 3000.0 * 100.0;
        std::printf("  the process with no player open:  %.3f%% in all\n", baseline);
    }
    const char* modes[][2] = {
        {"open", "open, not playing"}, {"paused", "paused"}, {"step", "waiting for a step"}};
    for (const auto& m : modes)
        std::printf("  %-20s %.3f%% each beyond that\n", m[1],
                    idle_run(screen, d1, 16, m[0]) - baseline / 16);

    screen.clear();
    XCloseDisplay(dpy);
    for (const std::string& f : {d1, hd, d1_stream, hd_stream}) std::filesystem::remove(f);
    return 0;
}
