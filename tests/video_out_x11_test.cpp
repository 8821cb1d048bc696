// Drawing into real X11 windows on a private Xvfb server started by the test.
#include <gtest/gtest.h>

// After the test framework, whose names the X11 headers' macros (None, Bool) would break.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/tick_clock.h"
#include "platform/video_out/video_out.h"
#include "playsdk/player/play_sdk.h"
#include "support/ffmpeg_cli.h"
#include "support/player_support.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"
#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace {

using namespace zolp::video;

using zolp_test::find_in_path;
using zolp_test::XvfbServer;

int g_host_errors = 0;
int host_handler(Display*, XErrorEvent*) {
    ++g_host_errors;
    return 0;
}

class X11Window : public ::testing::Test {
protected:
    void SetUp() override {
        if (!find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(server_.start());
        setenv("DISPLAY", server_.display().c_str(), 1);
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr);
    }
    void TearDown() override {
        if (dpy_ != nullptr) XCloseDisplay(dpy_);
    }

    Window make_window(int w, int h) {
        Window win =
            XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, static_cast<unsigned>(w),
                                static_cast<unsigned>(h), 0, 0, 0);
        XMapWindow(dpy_, win);
        XSync(dpy_, False);
        return win;
    }

    // The window's pixels as BGR triplets, read back from the server.
    std::vector<uint8_t> pixels(Window win, int w, int h) {
        XImage* img = XGetImage(dpy_, win, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                AllPlanes, ZPixmap);
        std::vector<uint8_t> out;
        if (img == nullptr) return out;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const unsigned long p = XGetPixel(img, x, y);
                out.insert(out.end(),
                           {static_cast<uint8_t>(p & 0xFF), static_cast<uint8_t>((p >> 8) & 0xFF),
                            static_cast<uint8_t>((p >> 16) & 0xFF)});
            }
        }
        XDestroyImage(img);
        return out;
    }

    // Pictures reach the server without a round trip, so the server may draw them after this
    // connection's read: read until `ready` holds, for up to 5 s.
    std::vector<uint8_t> pixels_when(
        Window win, int w, int h, const std::function<bool(const std::vector<uint8_t>&)>& ready) {
        std::vector<uint8_t> px;
        for (int i = 0; i < 500; ++i) {
            px = pixels(win, w, h);
            if (!px.empty() && ready(px)) break;
            zolp::sleep_ms(10);
        }
        return px;
    }
    // The BGR triplet at (x, y) of pixels read from a window `w` wide.
    static const uint8_t* at(const std::vector<uint8_t>& px, int w, int x, int y) {
        return &px[(static_cast<size_t>(y) * w + x) * 3];
    }

    static HWND hwnd(Window w) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(w)); }

    XvfbServer server_;
    Display* dpy_ = nullptr;
};

// Bottom-up 2x2: bottom row blue, white; top row red, green.
const uint8_t kTwoByTwo[] = {255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0};

TEST_F(X11Window, DrawsStretchedPicturesThatReadBackFromTheServer) {
    const int w = 80, h = 60;
    Window win = make_window(w, h);
    Rect rc;
    ASSERT_TRUE(get_client_rect(hwnd(win), &rc));
    EXPECT_EQ(rc, (Rect{0, 0, w, h}));

    auto d = open_drawer();
    ASSERT_TRUE(d->begin(hwnd(win), w, h, 2, 2));
    ASSERT_TRUE(d->draw(kTwoByTwo, 0, 0, w, h));
    std::vector<uint8_t> px = pixels_when(win, w, h, [&](const std::vector<uint8_t>& p) {
        return at(p, w, w - 1, h - 1)[1] > 128;  // the white corner is there
    });
    ASSERT_EQ(px.size(), static_cast<size_t>(w * h * 3));
    struct Corner {
        int x, y;
        uint8_t b, g, r;
    };
    const Corner corners[] = {{0, 0, 0, 0, 255},
                              {w - 1, 0, 0, 255, 0},
                              {0, h - 1, 255, 0, 0},
                              {w - 1, h - 1, 255, 255, 255}};
    for (const Corner& c : corners) {
        const uint8_t* p = &px[(static_cast<size_t>(c.y) * w + c.x) * 3];
        EXPECT_NEAR(p[0], c.b, 12) << c.x << "," << c.y;
        EXPECT_NEAR(p[1], c.g, 12) << c.x << "," << c.y;
        EXPECT_NEAR(p[2], c.r, 12) << c.x << "," << c.y;
    }

    // Unscaled into a corner of the window: exact pixels, top row first.
    ASSERT_TRUE(d->draw(kTwoByTwo, 10, 20, 2, 2));
    px = pixels_when(win, w, h, [&](const std::vector<uint8_t>& p) {
        return at(p, w, 11, 21)[1] == 255;  // white, where the stretched picture was red
    });
    const uint8_t* top_left = &px[(20u * w + 10) * 3];
    const uint8_t* bottom_right = &px[(21u * w + 11) * 3];
    EXPECT_EQ(std::vector<uint8_t>(top_left, top_left + 3), (std::vector<uint8_t>{0, 0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(bottom_right, bottom_right + 3),
              (std::vector<uint8_t>{255, 255, 255}));
}

TEST_F(X11Window, ClientRectFollowsTheWindowSize) {
    Window win = make_window(50, 40);
    XResizeWindow(dpy_, win, 120, 90);
    XSync(dpy_, False);
    Rect rc;
    ASSERT_TRUE(get_client_rect(hwnd(win), &rc));
    EXPECT_EQ(rc, (Rect{0, 0, 120, 90}));
    auto d = open_drawer();
    ASSERT_TRUE(d->begin(hwnd(win), rc.width(), rc.height(), 2, 2));
    ASSERT_TRUE(d->draw(kTwoByTwo, 0, 0, rc.width(), rc.height()));
    std::vector<uint8_t> px = pixels_when(
        win, 120, 90, [&](const std::vector<uint8_t>& p) { return at(p, 120, 119, 89)[0] > 128; });
    const uint8_t* last = &px[(89u * 120 + 119) * 3];
    EXPECT_NEAR(last[0], 255, 12);
    EXPECT_NEAR(last[1], 255, 12);
}

// Ids that are not windows, and windows destroyed while drawn on, draw nothing; the host
// program's own error handler still gets its own errors and none of ours.
TEST_F(X11Window, NotAWindowDrawsNothingAndLeavesTheHostHandlerAlone) {
    XErrorHandler before = XSetErrorHandler(host_handler);
    g_host_errors = 0;
    const HWND not_windows[] = {hwnd(0x1FFFFFF0), hwnd(0x00ABCDEF),
                                reinterpret_cast<HWND>(uintptr_t{0x7FFFFFFFFF})};
    for (HWND v : not_windows) {
        Rect rc{1, 1, 1, 1};
        EXPECT_FALSE(get_client_rect(v, &rc));
        EXPECT_EQ(rc, Rect{});
        auto d = open_drawer();
        EXPECT_FALSE(d->begin(v, 10, 10, 2, 2));
        EXPECT_FALSE(d->draw(kTwoByTwo, 0, 0, 10, 10));
    }
    Window win = make_window(30, 30);
    auto d = open_drawer();
    ASSERT_TRUE(d->begin(hwnd(win), 30, 30, 2, 2));
    XDestroyWindow(dpy_, win);
    XSync(dpy_, False);
    EXPECT_FALSE(d->draw(kTwoByTwo, 0, 0, 30, 30));
    d->end();
    EXPECT_EQ(g_host_errors, 0);

    XWindowAttributes attr;
    XGetWindowAttributes(dpy_, 0x1FFFFFF0, &attr);  // the host's own mistake
    XSync(dpy_, False);
    EXPECT_EQ(g_host_errors, 1);
    EXPECT_EQ(XSetErrorHandler(before), host_handler);
}

// The server goes away under a drawer: drawing and client rectangles fail quietly and the
// process goes on.
TEST_F(X11Window, ServerThatWentAwayDrawsNothing) {
    Window win = make_window(40, 30);
    auto d = open_drawer();
    ASSERT_TRUE(d->begin(hwnd(win), 40, 30, 2, 2));
    ASSERT_TRUE(d->draw(kTwoByTwo, 0, 0, 40, 30));
    Rect rc;
    ASSERT_TRUE(get_client_rect(hwnd(win), &rc));
    XCloseDisplay(dpy_);  // the test's own connection would end the process on its own
    dpy_ = nullptr;
    server_.stop();
    // Tests running beside this one start servers of their own, and one may take the freed
    // display number: a reconnect would then rightly reach that server. Point the display at
    // one that cannot exist so only the gone server is in play.
    setenv("DISPLAY", ":65000", 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(d->draw(kTwoByTwo, 0, 0, 40, 30));
        EXPECT_FALSE(get_client_rect(hwnd(win), &rc));
    }
    d->end();
    auto again = open_drawer();
    EXPECT_FALSE(again->begin(hwnd(win), 40, 30, 2, 2));
}

}  // namespace

namespace {

// A recording played by the player into a real window: the window ends up showing the last
// picture, the same pixels as the player's snapshot of it.
TEST_F(X11Window, RecordingPlaysIntoTheWindow) {
    zolp::tick_clock_start();
    zolp_test::TempDir dir;
    std::string path = dir.file("rec.tmm");
    zolp::writer::RecordingSpec spec;
    spec.media.frame_count = 15;
    spec.media.gop = 5;
    zolp::writer::RecordingInfo info;
    ASSERT_TRUE(zolp::writer::write_recording(path, spec, &info));
    Window win = make_window(352, 288);
    zolp_test::Shown shown;
    {
        CPlaySDK player;
        player.SetPlayCallBack(&zolp_test::Shown::Callback, &shown, 1);
        ASSERT_EQ(player.OpenFile(path.c_str()), 1);
        ASSERT_EQ(player.Play(hwnd(win)), 1);
        ASSERT_TRUE(zolp_test::wait_until([&] { return shown.size() >= 15; }));
        zolp::sleep_ms(100);
        std::string bmp = dir.file("last.bmp");
        player.GetPicture(bmp.c_str());
        std::vector<uint8_t> snap = zolp_test::read_all(bmp);
        std::vector<uint8_t> screen = pixels(win, 352, 288);
        ASSERT_EQ(snap.size(), 54u + 352 * 288 * 3);
        ASSERT_EQ(screen.size(), 352u * 288 * 3);
        double sum = 0;
        for (int y = 0; y < 288; ++y) {
            const uint8_t* row = snap.data() + 54 + static_cast<size_t>(287 - y) * 352 * 3;
            for (int x = 0; x < 352 * 3; ++x)
                sum += std::abs(static_cast<int>(row[x]) -
                                static_cast<int>(screen[static_cast<size_t>(y) * 352 * 3 + x]));
        }
        EXPECT_LT(sum / screen.size(), 1.0);

        // Paused, the player draws nothing until the window loses its picture; once exposed
        // (cleared by the server here) the same picture is back.
        player.Pause(1);
        zolp::sleep_ms(100);
        screen = pixels(win, 352, 288);
        XClearArea(dpy_, win, 0, 0, 0, 0, True);
        XSync(dpy_, False);
        std::vector<uint8_t> back =
            pixels_when(win, 352, 288, [&](const std::vector<uint8_t>& p) { return p == screen; });
        EXPECT_TRUE(back == screen) << "the picture did not come back after an expose";
        player.Stop();
    }
    XDestroyWindow(dpy_, win);
    zolp::tick_clock_stop();
}

}  // namespace
