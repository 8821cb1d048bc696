// The viewer's keys as a user presses them: in its window on a private Xvfb server (the title
// tells the time of the picture on show and whether it is held), and from a terminal when it
// plays headless. Every key does what its help line says in every kind of file, paused or not.
#include <gtest/gtest.h>

// After the test framework, whose names the X11 headers' macros (None, Bool) would break.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/tool_run.h"
#include "support/x_window.h"
#include "support/xvfb_server.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using zolp_test::tool;
using zolp_test::ToolChild;
using zolp_test::ToolRun;
using zolp_test::XvfbServer;

constexpr long long kFirstMs = (22 * 3600 + 13 * 60 + 20) * 1000;  // 1700000000 is 22:13:20 UTC

// The time of day in ms that a title or line shows after "time " or `after`
// ("... 2023-11-14 22:13:21.400 ..."); -1 when it shows none.
long long shown_ms(const std::string& text, const std::string& after = "time ") {
    const size_t at = text.find(after);
    if (at == std::string::npos) return -1;
    int h = 0, m = 0, s = 0, ms = 0;
    const std::string rest = text.substr(at + after.size());
    if (std::sscanf(rest.c_str(), "%*d-%*d-%*d %d:%d:%d.%d", &h, &m, &s, &ms) != 4) return -1;
    return ((h * 60LL + m) * 60 + s) * 1000 + ms;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ViewerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!zolp_test::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(server_.start("1280x1024x24"));
        zolp_test::ignore_x_errors();
        display_ = XOpenDisplay(server_.display().c_str());
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override {
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    // Starts the viewer on `args` and waits for its window (named after `name`) and its first
    // pictures.
    void Start(const std::string& args, const std::string& name) {
        ASSERT_TRUE(viewer_.start("zolplay", args, "DISPLAY=" + server_.display()));
        window_ = zolp_test::find_window(
            display_, [&](const std::string& n) { return n.rfind(name, 0) == 0; });
        ASSERT_NE(window_, 0u);
        ASSERT_FALSE(
            Title([](const std::string& t) { return shown_ms(t) >= kFirstMs + 1000; }).empty())
            << seen_;
    }
    // Reads the viewer's lines until one starts with `prefix`; that line, or "".
    std::string WaitLine(const std::string& prefix) {
        std::string line;
        while (viewer_.read_line(&line, 20000)) {
            seen_ += line + "\n";
            if (line.rfind(prefix, 0) == 0) return line;
        }
        return "";
    }
    std::string Title(const std::function<bool(const std::string&)>& wanted) {
        return zolp_test::wait_name(display_, window_, wanted);
    }
    void Press(KeySym key) { zolp_test::press(display_, window_, key); }
    // The title once it has stood still for 600 ms: a held picture stays.
    std::string Settled() {
        std::string before = zolp_test::window_name(display_, window_);
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            const std::string now = zolp_test::window_name(display_, window_);
            if (now == before) return now;
            before = now;
        }
        return "";
    }
    // q, then the exit status; the viewer's last lines are in seen_.
    int Quit() {
        Press(XK_q);
        std::string line;
        while (viewer_.read_line(&line, 20000)) seen_ += line + "\n";
        return viewer_.wait();
    }

    XvfbServer server_;
    Display* display_ = nullptr;
    ToolChild viewer_;
    Window window_ = 0;
    std::string seen_;
};

// A recording and a block file of 10 s (a key frame a second, 25 pictures a second): each key
// shows what its line says and keeps the pause or the single steps.
TEST_F(ViewerWindow, KeysMoveThePictureOnShowAndKeepItHeld) {
    zolp_test::TempDir dir;
    const struct {
        const char* kind;
        const char* options;
    } kinds[] = {{"recording", ""}, {"block file", "--block "}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        const std::string file = dir.file(std::string(k.options).empty() ? "rec.tmm" : "blk.tmm");
        const ToolRun made = tool(
            "zolp-mkrec", std::string(k.options) + "--frames 250 --size 176x144 '" + file + "'");
        ASSERT_EQ(made.status, 0) << made.out;
        seen_.clear();
        Start("'" + file + "'", file);

        Press(XK_space);
        ASSERT_NE(WaitLine("paused at "), "") << seen_;
        std::string title = Settled();
        ASSERT_TRUE(has(title, "  paused")) << title;
        const long long paused = shown_ms(title);
        // One picture on, held.
        Press(XK_period);
        ASSERT_NE(WaitLine("step"), "") << seen_;
        title = Title([&](const std::string& t) { return shown_ms(t) == paused + 40; });
        ASSERT_NE(title, "") << paused << "\n" << seen_;
        // The next key frame, still held: the one after the picture's second.
        const long long key = (paused + 40 - kFirstMs) / 1000 + 1;  // from 0
        Press(XK_Right);
        const std::string moved = WaitLine("key frame ");
        EXPECT_EQ(moved, "key frame " + std::to_string(key + 1) + " of 10") << seen_;
        title = Title([&](const std::string& t) { return shown_ms(t) == kFirstMs + key * 1000; });
        ASSERT_NE(title, "") << seen_;
        title = Settled();
        EXPECT_EQ(shown_ms(title), kFirstMs + key * 1000) << title;
        EXPECT_TRUE(has(title, "  stepping")) << title;
        // One picture back, paused there.
        Press(XK_comma);
        ASSERT_NE(WaitLine("step back"), "") << seen_;
        title =
            Title([&](const std::string& t) { return shown_ms(t) == kFirstMs + key * 1000 - 40; });
        ASSERT_NE(title, "") << seen_;
        // Ten key frames back is held at the first.
        Press(XK_Down);
        EXPECT_EQ(WaitLine("key frame "), "key frame 1 of 10") << seen_;
        title = Title([&](const std::string& t) { return shown_ms(t) == kFirstMs; });
        ASSERT_NE(title, "") << seen_;
        EXPECT_EQ(shown_ms(Settled()), kFirstMs);
        // Space plays on from there.
        Press(XK_space);
        ASSERT_NE(WaitLine("playing from "), "") << seen_;
        ASSERT_NE(Title([&](const std::string& t) { return shown_ms(t) > kFirstMs + 500; }), "");
        const int status = Quit();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << seen_;
        EXPECT_TRUE(has(seen_, " pictures shown\n")) << seen_;
    }
}

// An array paused stays paused when it moves, and its title shows the picture's own time.
TEST_F(ViewerWindow, AnArrayPausedStaysPausedWhenItMoves) {
    zolp_test::TempDir dir;
    const ToolRun made = tool("zolp-mkrec", "--block --files 3 --frames 250 --size 176x144 '" +
                                                dir.file("drive.tmm") + "'");
    ASSERT_EQ(made.status, 0) << made.out;
    Start("array '" + dir.file("drive-1.tmm") + "' '" + dir.file("drive-2.tmm") + "' '" +
              dir.file("drive-3.tmm") + "'",
          "zolplay array");
    Press(XK_space);
    ASSERT_NE(WaitLine("paused at "), "") << seen_;
    const std::string paused = Settled();
    const long long at = shown_ms(paused);
    ASSERT_GE(at, kFirstMs) << paused;
    Press(XK_Right);
    const std::string to = WaitLine("to ");
    ASSERT_NE(to, "") << seen_;
    const long long target = shown_ms(to, "to ");
    EXPECT_GE(target, at + 9000) << to;
    EXPECT_LE(target, at + 10000) << to;
    ASSERT_NE(Title([&](const std::string& t) { return shown_ms(t) >= target - 1000; }), "")
        << seen_;
    // Held there: the pictures do not run on, and the title says so.
    const std::string held = Settled();
    EXPECT_TRUE(has(held, "  paused")) << held;
    const long long there = shown_ms(held);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(shown_ms(zolp_test::window_name(display_, window_)), there);
    EXPECT_LE(there, target) << held;
    EXPECT_GE(there, target - 1000) << held;
    const int status = Quit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << seen_;
}

// At the end the window stays on the last picture until q, and moves back from there;
// --exit-at-end closes it there by itself. Either way the count of pictures is printed.
TEST_F(ViewerWindow, TheWindowStaysAtTheEndUntilQuit) {
    zolp_test::TempDir dir;
    const std::string rec = dir.file("rec.tmm");
    const ToolRun made = tool("zolp-mkrec", "--frames 50 --size 176x144 '" + rec + "'");
    ASSERT_EQ(made.status, 0) << made.out;
    Start("'" + rec + "'", rec);
    ASSERT_NE(Title([](const std::string& t) { return has(t, "  at the end"); }), "") << seen_;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(has(zolp_test::window_name(display_, window_), "  at the end"));
    Press(XK_Left);
    EXPECT_EQ(WaitLine("key frame "), "key frame 1 of 2") << seen_;
    ASSERT_NE(Title([](const std::string& t) { return shown_ms(t) < kFirstMs + 1000; }), "")
        << seen_;
    int status = Quit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << seen_;
    EXPECT_TRUE(has(seen_, " pictures shown\n")) << seen_;

    ToolChild closing;
    ASSERT_TRUE(
        closing.start("zolplay", "--exit-at-end '" + rec + "'", "DISPLAY=" + server_.display()));
    std::string line, lines;
    while (closing.read_line(&line, 30000)) lines += line + "\n";
    status = closing.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << lines;
    EXPECT_TRUE(has(lines, "50 pictures shown\n")) << lines;
}

// The picture keeps its shape in the window (black bars beside it) unless --stretch asks
// otherwise; the window follows the picture's shape.
TEST_F(ViewerWindow, ThePictureKeepsItsShape) {
    zolp_test::TempDir dir;
    const std::string media = dir.file("wide.nvm");
    zolp::writer::MediaSpec spec;
    spec.width = 320;
    spec.height = 180;
    spec.frame_count = 250;
    ASSERT_TRUE(zolp::writer::write_media_file(media, spec, nullptr));
    const struct {
        const char* options;
        int width, height, x, y;  // the picture's window after the top is made 800 x 800
    } cases[] = {{"", 800, 450, 0, 175}, {"--stretch ", 800, 800, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        ToolChild viewer;
        ASSERT_TRUE(viewer.start("zolplay", std::string(c.options) + "'" + media + "'",
                                 "DISPLAY=" + server_.display()));
        const Window top = zolp_test::find_window(
            display_, [&](const std::string& n) { return n.rfind(media, 0) == 0; });
        ASSERT_NE(top, 0u);
        XWindowAttributes a;
        ASSERT_NE(XGetWindowAttributes(display_, top, &a), 0);
        EXPECT_EQ(a.height, 576);
        EXPECT_EQ(a.width, *c.options == '\0' ? 1024 : 704);
        XResizeWindow(display_, top, 800, 800);
        XSync(display_, False);
        Window child = 0;
        for (int i = 0; i < 200; ++i) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            XQueryTree(display_, top, &root, &parent, &children, &count);
            if (count == 1) child = children[0];
            if (children != nullptr) XFree(children);
            if (child != 0 && XGetWindowAttributes(display_, child, &a) != 0 &&
                a.width == c.width && a.height == c.height)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_NE(child, 0u);
        EXPECT_EQ(a.width, c.width);
        EXPECT_EQ(a.height, c.height);
        EXPECT_EQ(a.x, c.x);
        EXPECT_EQ(a.y, c.y);
        zolp_test::press(display_, top, XK_q);
        std::string line;
        while (viewer.read_line(&line, 20000)) {
        }
        const int status = viewer.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// Three snapshots in one second are three files.
TEST_F(ViewerWindow, SnapshotsInOneSecondAreFilesOfTheirOwn) {
    zolp_test::TempDir dir;
    const std::string rec = dir.file("rec.tmm");
    const ToolRun made = tool("zolp-mkrec", "--frames 250 --size 176x144 '" + rec + "'");
    ASSERT_EQ(made.status, 0) << made.out;
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    Start("'" + rec + "'", rec);
    std::filesystem::current_path(was);
    Press(XK_space);
    ASSERT_NE(WaitLine("paused at "), "") << seen_;
    for (int i = 0; i < 3; ++i) Press(XK_s);
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        const std::string line = WaitLine("snapshot ");
        ASSERT_NE(line, "") << seen_;
        names.push_back(line.substr(9));
    }
    EXPECT_NE(names[0], names[1]);
    EXPECT_NE(names[1], names[2]);
    EXPECT_NE(names[0], names[2]);
    const int status = Quit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << seen_;
    for (const std::string& name : names)
        EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
}

// Headless on a terminal, the keys act as in the window: nothing is echoed, q quits.
TEST(ViewerTerminal, KeysFromATerminalWhenPlayingHeadless) {
    zolp_test::TempDir dir;
    const std::string rec = dir.file("rec.tmm");
    const ToolRun made = tool("zolp-mkrec", "--frames 250 --size 176x144 '" + rec + "'");
    ASSERT_EQ(made.status, 0) << made.out;
    const std::string cmd = zolp_test::tool_command("zolplay", "--headless '" + rec + "'", "");
    ASSERT_FALSE(cmd.empty());
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", ("exec env " + cmd).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string out;
    // Reads what the terminal shows until `part` is there; false when it did not come in time.
    auto wait_for = [&](const std::string& part) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!has(out, part) && std::chrono::steady_clock::now() < until) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[512];
            const ssize_t got = read(master, buf, sizeof(buf));
            if (got <= 0) break;
            out.append(buf, static_cast<size_t>(got));
        }
        return has(out, part);
    };
    auto send = [&](const std::string& keys) {
        ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    };
    EXPECT_TRUE(wait_for("time 2023-")) << out;
    send(" ");
    EXPECT_TRUE(wait_for("paused at ")) << out;
    send("\x1b[C");
    EXPECT_TRUE(wait_for("key frame ")) << out;
    EXPECT_FALSE(has(out, "^[[C")) << out;
    send("q");
    EXPECT_TRUE(wait_for(" pictures shown")) << out;
    int status = -1;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << out;
}

}  // namespace
