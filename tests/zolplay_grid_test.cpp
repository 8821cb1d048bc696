// zolplay grid on four cameras of one drive that start a second apart: headless, and in a
// window on a private Xvfb server driven by key presses; the status lines say where the group
// and every cell stand. The errors of its command line. The player's window and its snapshots.
#include <gtest/gtest.h>

// After the test framework, whose names the X11 headers' macros (None, Bool) would break.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/tool_run.h"
#include "support/x_window.h"
#include "support/xvfb_server.h"

namespace {

using zolp_test::tool;
using zolp_test::ToolChild;
using zolp_test::ToolRun;
using zolp_test::XvfbServer;

constexpr int kCameras = 4;
constexpr long long kFrameMs = 40;                                 // 25 pictures a second
constexpr long long kFirstMs = (22 * 3600 + 13 * 60 + 20) * 1000;  // 1700000000 is 22:13:20 UTC
constexpr long long kLengthMs = 6000;                              // 150 pictures

// Camera i starts i seconds after the first and runs for kLengthMs.
long long camera_start(int i) {
    return kFirstMs + i * 1000;
}

// What a status line of the grid says: the group's time of day in ms, its speed and state, and
// each cell's picture time (-1 before its first picture).
struct GridStatus {
    long long group = -1;
    int speed = 0;
    std::string state;
    std::vector<long long> cells;
    std::vector<int> channels;
    std::vector<std::string> names;  // the file each cell shows, without its folder
};

long long day_ms(const char* text) {
    int h = 0, m = 0, s = 0, ms = 0;
    if (std::sscanf(text, "%d:%d:%d.%d", &h, &m, &s, &ms) != 4) return -1;
    return ((h * 60LL + m) * 60 + s) * 1000 + ms;
}

// "group 22:13:22.040  speed 0  playing | [1] ch1 cam0.tmm 22:13:22.040 | [2] clip.nvm - | ...":
// a cell's channel is there for block files and arrays only (0 in `channels` when not).
bool parse_status(const std::string& line, GridStatus* out) {
    char group[32] = {}, state[16] = {};
    if (std::sscanf(line.c_str(), "group %31s  speed %d  %15s", group, &out->speed, state) != 3)
        return false;
    out->group = day_ms(group);
    out->state = state;
    out->cells.clear();
    out->channels.clear();
    out->names.clear();
    for (size_t at = line.find(" | ["); at != std::string::npos;) {
        const size_t next = line.find(" | [", at + 1);
        int cell = 0, skip = 0;
        if (std::sscanf(line.c_str() + at, " | [%d] %n", &cell, &skip) != 1 ||
            cell != static_cast<int>(out->cells.size()) + 1)
            return false;
        const std::string rest =
            line.substr(at + static_cast<size_t>(skip),
                        next == std::string::npos ? std::string::npos : next - at - skip);
        const size_t last = rest.rfind(' ');
        if (last == std::string::npos) return false;
        const std::string shown = rest.substr(last + 1);
        std::string name = rest.substr(0, last);
        int channel = 0;
        if (std::sscanf(name.c_str(), "ch%d %n", &channel, &skip) == 1)
            name = name.substr(static_cast<size_t>(skip));
        out->cells.push_back(shown == "-" ? -1 : day_ms(shown.c_str()));
        out->channels.push_back(channel);
        out->names.push_back(name);
        at = next;
    }
    return out->group >= 0;
}

// Whether every cell that has footage at the group's time shows the picture for it: at or just
// before it when paused; while playing, within `slack_ms` either side (the cells are read one
// after another, a little after the group).
bool in_step(const GridStatus& s, long long slack_ms = 0) {
    if (s.cells.size() != static_cast<size_t>(kCameras)) return false;
    for (int i = 0; i < kCameras; ++i) {
        if (s.group < camera_start(i) || s.group >= camera_start(i) + kLengthMs) continue;
        const long long shown = s.cells[static_cast<size_t>(i)];
        if (shown < 0 || shown > s.group + slack_ms || shown <= s.group - kFrameMs - slack_ms)
            return false;
    }
    return true;
}

class Grid : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < kCameras; ++i) {
            const std::string path = dir_.file("cam" + std::to_string(i) + ".tmm");
            const ToolRun made =
                tool("zolp-mkrec", "--block --frames 150 --size 176x144 --start-time " +
                                       std::to_string(1700000000 + i) + " '" + path + "'");
            ASSERT_EQ(made.status, 0) << made.out;
            files_ += " '" + path + "'";
        }
    }

    zolp_test::TempDir dir_;
    std::string files_;
};

TEST_F(Grid, HeadlessCellsFollowTheGroupAndALateCameraJoins) {
    // From 22:13:22 for two seconds: the fourth camera begins a second in.
    const ToolRun grid = tool("zolplay", "grid --headless --seconds 2 --from 1700000002" + files_);
    ASSERT_EQ(grid.status, 0) << grid.out;
    std::vector<GridStatus> lines;
    size_t at = 0;
    while (at < grid.out.size()) {
        const size_t end = grid.out.find('\n', at);
        GridStatus s;
        if (parse_status(grid.out.substr(at, end - at), &s)) lines.push_back(s);
        at = end == std::string::npos ? grid.out.size() : end + 1;
    }
    ASSERT_GE(lines.size(), 3u) << grid.out;
    // Before its footage the fourth cell has nothing; every line keeps the others in step.
    EXPECT_GE(lines.front().group, camera_start(2)) << grid.out;
    EXPECT_LT(lines.front().group, camera_start(3)) << grid.out;
    EXPECT_EQ(lines.front().cells[3], -1) << grid.out;
    for (const GridStatus& s : lines) EXPECT_TRUE(in_step(s, 2 * kFrameMs)) << grid.out;
    // The last line: held, the fourth camera has joined, every cell on the group's picture.
    const GridStatus& last = lines.back();
    EXPECT_EQ(last.channels, (std::vector<int>{1, 2, 3, 4})) << grid.out;
    EXPECT_EQ(last.names,
              (std::vector<std::string>{"cam0.tmm", "cam1.tmm", "cam2.tmm", "cam3.tmm"}))
        << grid.out;
    EXPECT_EQ(last.state, "paused") << grid.out;
    EXPECT_GE(last.group, camera_start(3) + 500) << grid.out;
    EXPECT_GE(last.cells[3], camera_start(3)) << grid.out;
    EXPECT_TRUE(in_step(last)) << grid.out;
}

TEST_F(Grid, TheDecodingEconomyKeepsTheCellsInStep) {
    for (const char* economy : {"--economy", "--economy=all", "--economy=nonref"}) {
        const ToolRun grid = tool("zolplay", std::string("grid --headless --seconds 1 ") + economy +
                                                 " --from 1700000003" + files_);
        ASSERT_EQ(grid.status, 0) << economy << "\n" << grid.out;
        const size_t end = grid.out.rfind("group ");
        GridStatus last;
        ASSERT_NE(end, std::string::npos) << grid.out;
        ASSERT_TRUE(parse_status(grid.out.substr(end, grid.out.find('\n', end) - end), &last))
            << grid.out;
        EXPECT_TRUE(in_step(last)) << economy << "\n" << grid.out;
        for (long long shown : last.cells) EXPECT_GE(shown, 0) << economy << "\n" << grid.out;
    }
}

TEST_F(Grid, AMediaFileBeginsWherePlayBegins) {
    // A media file has no clock: it starts at the grid's start, 22:13:22, beside the second
    // camera, which has run for a second by then.
    const std::string clip = dir_.file("clip.nvm");
    const ToolRun made = tool("zolp-mkrec", "--media --frames 150 --size 176x144 '" + clip + "'");
    ASSERT_EQ(made.status, 0) << made.out;
    const ToolRun grid = tool("zolplay", "grid --headless --seconds 1.5 --from 1700000002 '" +
                                             dir_.file("cam1.tmm") + "' '" + clip + "'");
    ASSERT_EQ(grid.status, 0) << grid.out;
    GridStatus last;
    ASSERT_TRUE(parse_status(grid.out.substr(grid.out.rfind("group ")), &last)) << grid.out;
    ASSERT_EQ(last.cells.size(), 2u) << grid.out;
    // A media file has no channel: its cell is named by its file alone.
    EXPECT_EQ(last.channels, (std::vector<int>{1, 0})) << grid.out;
    EXPECT_EQ(last.names, (std::vector<std::string>{"cam1.tmm", "clip.nvm"})) << grid.out;
    EXPECT_EQ(grid.out.find(" ch0 "), std::string::npos) << grid.out;
    EXPECT_GE(last.group, camera_start(2) + 1000) << grid.out;
    for (const long long shown : last.cells) {
        EXPECT_LE(shown, last.group) << grid.out;
        EXPECT_GT(shown, last.group - kFrameMs) << grid.out;
    }
    // Nor has a recording: its cell too is named by its file.
    const std::string rec = dir_.file("rec.tmm");
    ASSERT_EQ(tool("zolp-mkrec", "--frames 25 --size 176x144 '" + rec + "'").status, 0);
    const ToolRun recorded = tool("zolplay", "grid --headless --seconds 0.5 '" + rec + "'");
    ASSERT_EQ(recorded.status, 0) << recorded.out;
    ASSERT_TRUE(parse_status(recorded.out.substr(recorded.out.rfind("group ")), &last))
        << recorded.out;
    EXPECT_EQ(last.channels, (std::vector<int>{0})) << recorded.out;
    EXPECT_EQ(last.names, (std::vector<std::string>{"rec.tmm"})) << recorded.out;
    EXPECT_GE(last.cells[0], 0) << recorded.out;
    // Only a recording or block file gives --from a clock.
    const ToolRun alone = tool("zolplay", "grid --headless --from 1700000002 '" + clip + "'");
    EXPECT_EQ(WEXITSTATUS(alone.status), 2) << alone.out;
    EXPECT_NE(alone.out.find("--from needs a recording or block file"), std::string::npos)
        << alone.out;
}

TEST_F(Grid, ArraysOfBlockFilesAreCellsBesideBlockFiles) {
    // Two cameras recorded into two block files each (2 s apiece), given as "F1,F2", beside a
    // single block file; from 22:13:21 on for 1.5 s, over the first array's change of file.
    std::string cells;
    for (int i = 0; i < 2; ++i) {
        const std::string base = dir_.file("arr" + std::to_string(i) + ".tmm");
        const ToolRun made =
            tool("zolp-mkrec", "--block --files 2 --frames 50 --size 176x144 --start-time " +
                                   std::to_string(1700000000 + i) + " '" + base + "'");
        ASSERT_EQ(made.status, 0) << made.out;
        const std::string part = dir_.file("arr" + std::to_string(i));
        cells += " '" + part + "-1.tmm," + part + "-2.tmm'";
    }
    const ToolRun grid = tool("zolplay", "grid --headless --seconds 1.5 --from 1700000001" + cells +
                                             " '" + dir_.file("cam0.tmm") + "'");
    ASSERT_EQ(grid.status, 0) << grid.out;
    GridStatus last;
    ASSERT_TRUE(parse_status(grid.out.substr(grid.out.rfind("group ")), &last)) << grid.out;
    ASSERT_EQ(last.cells.size(), 3u) << grid.out;
    EXPECT_EQ(last.channels, (std::vector<int>{1, 2, 3})) << grid.out;
    // Each array cell names the file that holds its picture: the first camera's second file
    // began at 22:13:22, the second camera's begins at 22:13:23.
    EXPECT_EQ(last.names, (std::vector<std::string>{"arr0-2.tmm", "arr1-1.tmm", "cam0.tmm"}))
        << grid.out;
    EXPECT_GE(last.group, kFirstMs + 2300) << grid.out;
    for (const long long shown : last.cells) {
        EXPECT_LE(shown, last.group) << grid.out;
        EXPECT_GT(shown, last.group - kFrameMs) << grid.out;
    }
}

TEST_F(Grid, CommandLineErrorsSayWhy) {
    const ToolRun rec =
        tool("zolp-mkrec", "--frames 25 --size 176x144 '" + dir_.file("rec.tmm") + "'");
    ASSERT_EQ(rec.status, 0) << rec.out;
    const std::string cam = " '" + dir_.file("cam0.tmm") + "'";
    std::string seventeen;
    for (int i = 0; i < 17; ++i) seventeen += cam;
    const struct {
        std::string args;
        int exit_code;
        const char* says;
    } cases[] = {
        {"", 2, "give 1 to 16 files"},
        {seventeen, 2, "give 1 to 16 files"},
        {" '" + dir_.file("missing.tmm") + "'", 1, "cannot open"},
        {" --seconds 0" + cam, 2, "--seconds needs a positive number"},
        {" --frob" + cam, 2, "unknown option --frob"},
        {" --economy=half" + cam, 2, "--economy takes all or nonref"},
        {" --from yesterday" + cam, 2, "--from needs"},
        {" --from 1600000000" + cam, 2, "lies outside the files, which run from"},
        {" '" + dir_.file("rec.tmm") + "'" + cam, 2, "clocks eight hours apart"},
    };
    for (const auto& c : cases) {
        const ToolRun run = tool("zolplay", "grid --headless" + c.args);
        EXPECT_EQ(WEXITSTATUS(run.status), c.exit_code) << c.args << "\n" << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << c.args << "\n" << run.out;
    }
}

using zolp_test::find_window;
using zolp_test::press;

// The grid's window on an Xvfb server of the test's own, and keys sent to it.
class GridWindow : public Grid {
protected:
    void SetUp() override {
        if (!zolp_test::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        Grid::SetUp();
        ASSERT_TRUE(server_.start("1280x1024x24"));
        display_ = XOpenDisplay(server_.display().c_str());
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override {
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    Window FindGridWindow() {
        return find_window(display_,
                           [](const std::string& name) { return name == "zolplay grid"; });
    }
    void Press(Window window, KeySym key) { press(display_, window, key); }

    // Reads the grid's lines until one starts with `prefix`; false when none came in time.
    bool WaitLine(const std::string& prefix) {
        std::string line;
        while (grid_.read_line(&line, 20000)) {
            seen_ += line + "\n";
            if (line.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
    // Reads status lines until one meets `wanted`; that one, or nothing when none came in time.
    bool WaitStatus(const std::function<bool(const GridStatus&)>& wanted, GridStatus* got) {
        std::string line;
        while (grid_.read_line(&line, 20000)) {
            seen_ += line + "\n";
            if (parse_status(line, got) && wanted(*got)) return true;
        }
        return false;
    }

    XvfbServer server_;
    Display* display_ = nullptr;
    ToolChild grid_;
    std::string seen_;  // the grid's lines read so far, for the failure messages
};

TEST_F(GridWindow, TilesTheCamerasAndTheKeysMoveThemTogether) {
    ASSERT_TRUE(
        grid_.start("zolplay", "grid --from 1700000002" + files_, "DISPLAY=" + server_.display()));
    const Window top = FindGridWindow();
    ASSERT_NE(top, 0u);
    // Four child windows tiled 2x2, one a cell.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ASSERT_NE(XQueryTree(display_, top, &root, &parent, &children, &count), 0);
    std::vector<Window> cells(children, children + count);
    if (children != nullptr) XFree(children);
    ASSERT_EQ(cells.size(), static_cast<size_t>(kCameras));
    for (size_t i = 0; i < cells.size(); ++i) {
        XWindowAttributes a;
        ASSERT_NE(XGetWindowAttributes(display_, cells[i], &a), 0);
        EXPECT_EQ(a.width, 352);
        EXPECT_EQ(a.height, 288);
        EXPECT_EQ(a.x, static_cast<int>(i % 2) * 352) << i;
        EXPECT_EQ(a.y, static_cast<int>(i / 2) * (288 + 16)) << i;
    }

    // Playing, every camera in step once the fourth has begun.
    GridStatus s;
    ASSERT_TRUE(WaitStatus(
        [](const GridStatus& g) {
            return g.state == "playing" && g.group > camera_start(3) + 200 && in_step(g, 80);
        },
        &s))
        << seen_;
    // The library draws into each cell's window.
    for (Window cell : cells) {
        XImage* image = XGetImage(display_, cell, 0, 0, 352, 288, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        long lit = 0;
        for (int y = 0; y < 288; y += 8)
            for (int x = 0; x < 352; x += 8) lit += XGetPixel(image, x, y) != 0 ? 1 : 0;
        XDestroyImage(image);
        EXPECT_GT(lit, 100) << "cell window " << cell;
    }

    // Paused: every cell holds the picture for the group's time.
    Press(top, XK_space);
    ASSERT_TRUE(WaitLine("paused at ")) << seen_;
    ASSERT_TRUE(
        WaitStatus([](const GridStatus& g) { return g.state == "paused" && in_step(g); }, &s))
        << seen_;
    const GridStatus held = s;
    // One picture on, then one back: a step goes to the next picture time of any camera (of
    // all of them here: 25 pictures a second from whole seconds), a step back to the picture
    // before it, the pictures held before.
    const long long next = kFirstMs + ((held.group - kFirstMs) / kFrameMs + 1) * kFrameMs;
    Press(top, XK_period);
    ASSERT_TRUE(WaitLine("step to ")) << seen_;
    ASSERT_TRUE(WaitStatus([&](const GridStatus& g) { return g.group == next && in_step(g); }, &s))
        << seen_;
    Press(top, XK_comma);
    ASSERT_TRUE(WaitLine("step back to ")) << seen_;
    ASSERT_TRUE(WaitStatus(
        [&](const GridStatus& g) { return g.group == next - kFrameMs && g.cells == held.cells; },
        &s))
        << seen_;
    // Ten seconds back is held at the first camera's first picture, the only one there.
    Press(top, XK_Left);
    ASSERT_TRUE(WaitLine("to 22:13:20.000")) << seen_;
    ASSERT_TRUE(WaitStatus(
        [](const GridStatus& g) { return g.cells.size() == 4 && g.cells[0] == kFirstMs; }, &s))
        << seen_;
    // Twice as fast from there: the others join as their footage begins, all in step.
    Press(top, XK_equal);
    ASSERT_TRUE(WaitLine("speed level 1")) << seen_;
    Press(top, XK_space);
    ASSERT_TRUE(WaitLine("playing from 22:13:20.")) << seen_;
    ASSERT_TRUE(WaitStatus(
        [](const GridStatus& g) {
            return g.speed == 1 && g.state == "playing" && g.group > camera_start(3) + 200 &&
                   in_step(g, 2 * kFrameMs);
        },
        &s))
        << seen_;
    Press(top, XK_q);
    ASSERT_TRUE(WaitStatus([](const GridStatus& g) { return g.state == "paused"; }, &s)) << seen_;
    EXPECT_TRUE(in_step(s)) << seen_;
    const int status = grid_.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << seen_;
}

// Two cameras side by side, not in a 2x2 window half empty.
TEST_F(GridWindow, TwoCellsSideBySide) {
    ASSERT_TRUE(grid_.start("zolplay",
                            "grid '" + dir_.file("cam0.tmm") + "' '" + dir_.file("cam1.tmm") + "'",
                            "DISPLAY=" + server_.display()));
    const Window top = FindGridWindow();
    ASSERT_NE(top, 0u);
    XWindowAttributes a;
    ASSERT_NE(XGetWindowAttributes(display_, top, &a), 0);
    EXPECT_EQ(a.width, 2 * 352);
    EXPECT_EQ(a.height, 288 + 16 + 16);  // one row of cells, its labels and the group's line
    GridStatus s;
    ASSERT_TRUE(WaitStatus([](const GridStatus& g) { return g.cells.size() == 2; }, &s)) << seen_;
    Press(top, XK_q);
    const int status = grid_.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << seen_;
}

// The snapshot key never replaces a file: beside an earlier snapshot of the same second, or any
// file of that name, it writes zolplay-<time>-2.bmp, and the file found keeps its bytes.
TEST(ViewerWindow, SnapshotsNeverReplaceAFile) {
    if (!zolp_test::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    zolp_test::TempDir dir;
    const std::string rec = dir.file("rec.tmm");
    const ToolRun made = tool("zolp-mkrec", "--frames 250 --size 176x144 '" + rec + "'");
    ASSERT_EQ(made.status, 0) << made.out;
    // A file of the user's own under the name of every second the pictures carry.
    const std::string mine = "a file of the user's own\n";
    for (int second = 0; second < 10; ++second) {
        std::ofstream(dir.file("zolplay-" + std::to_string(1700000000 + second) + ".bmp")) << mine;
    }
    XvfbServer server;
    ASSERT_TRUE(server.start());
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    // The viewer writes snapshots into the working directory it starts in.
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    ToolChild viewer;
    const bool started = viewer.start("zolplay", "'" + rec + "'", "DISPLAY=" + server.display());
    std::filesystem::current_path(was);
    ASSERT_TRUE(started);
    const Window window =
        find_window(display, [&](const std::string& name) { return name.rfind(rec, 0) == 0; });
    ASSERT_NE(window, 0u);
    // Once a picture is on show: paused, then the snapshot.
    std::string line, seen;
    unsigned long pictures = 0;
    while (pictures == 0 && viewer.read_line(&line, 20000)) {
        seen += line + "\n";
        const size_t at = line.find("pictures ");
        if (at != std::string::npos) pictures = std::strtoul(line.c_str() + at + 9, nullptr, 10);
    }
    ASSERT_GT(pictures, 0u) << seen;
    press(display, window, XK_space);
    press(display, window, XK_s);
    std::string name;
    while (name.empty() && viewer.read_line(&line, 20000)) {
        seen += line + "\n";
        if (line.rfind("snapshot ", 0) == 0) name = line.substr(9);
        ASSERT_EQ(line.find("no snapshot"), std::string::npos) << seen;
    }
    press(display, window, XK_q);
    const int status = viewer.wait();
    XCloseDisplay(display);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << seen;
    ASSERT_EQ(name.size(), std::string("zolplay-1700000000-2.bmp").size()) << seen;
    EXPECT_EQ(name.rfind("zolplay-170000000", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 6), "-2.bmp") << name;
    std::ifstream shot(dir.file(name), std::ios::binary);
    char head[2] = {};
    shot.read(head, 2);
    EXPECT_EQ(std::string(head, 2), "BM") << name;
    for (int second = 0; second < 10; ++second) {
        std::ifstream in(dir.file("zolplay-" + std::to_string(1700000000 + second) + ".bmp"));
        const std::string kept((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(kept, mine) << second;
    }
}

}  // namespace
