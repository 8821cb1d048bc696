// zolplay grid: up to sixteen recordings or block files in one window, tiled, all in one group
// that the keys act on; headless (or without a display) into memory surfaces, printing the
// group's time and each cell's picture time.
#include "grid_command.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ZOLPlaySDK.h"
#include "array_commands.h"
#include "viewer.h"

namespace zolplay {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCellWidth = 352;
constexpr int kCellHeight = 288;
constexpr int kLabelHeight = 16;  // below each cell: its channel and picture time

struct Cell {
    std::string path;
    long handle = 0;
    HWND window = nullptr;
    Window child = 0;
};

// "HH:MM:SS.mmm" of a group or picture time (ms since 1970 on the files' clock), or "-".
std::string time_text(long long ms) {
    if (ms < 0) return "-";
    char frac[8];
    std::snprintf(frac, sizeof(frac), ".%03lld", ms % 1000);
    const std::string t = local_time(static_cast<unsigned long>(ms / 1000));
    return (t.size() > 11 ? t.substr(11) : t) + frac;
}

std::string cell_text(const Cell& c, size_t i) {
    return "ch" + std::to_string(ZOLP_GetCurChannel(c.handle)) + " [" + std::to_string(i + 1) +
           "] " + time_text(ZOLP_GetPlayTimeMs(c.handle));
}

// Tiles: 1x1, 2x2, 3x3 or 4x4, the smallest that holds every cell.
int grid_side(size_t cells) {
    int side = 1;
    while (static_cast<size_t>(side * side) < cells) ++side;
    return side;
}

// Members start and join one after another, so the group's time comes from the first; a time
// given moves every member there.
void start_members(std::vector<Cell>& cells, long group, uint32_t from) {
    for (Cell& c : cells) {
        ZOLP_Play(c.handle, c.window);
        ZOLP_GroupAdd(group, c.handle);
    }
    if (from != 0) ZOLP_GroupSetTime(group, static_cast<long long>(from) * 1000);
    ZOLP_GroupPlay(group);
}

std::string status_line(const std::vector<Cell>& cells, long group) {
    std::string line = "group " + time_text(ZOLP_GroupGetTime(group));
    for (size_t i = 0; i < cells.size(); ++i) line += "  " + cell_text(cells[i], i);
    return line;
}

int run_headless(std::vector<Cell>& cells, long group, uint32_t from, double seconds) {
    for (Cell& c : cells) c.window = ZOLP_CreateMemorySurface(kCellWidth, kCellHeight);
    start_members(cells, group, from);
    const auto t0 = Clock::now();
    const double limit = seconds > 0 ? seconds : 10;
    while (std::chrono::duration<double>(Clock::now() - t0).count() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::printf("\r%s", status_line(cells, group).c_str());
        std::fflush(stdout);
    }
    ZOLP_GroupPause(group);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::printf("\r%s\n", status_line(cells, group).c_str());
    for (Cell& c : cells) {
        ZOLP_CloseFile(c.handle);
        ZOLP_DestroyMemorySurface(c.window);
    }
    return 0;
}

int run_window(Display* display, std::vector<Cell>& cells, long group, uint32_t from,
               double seconds) {
    const int side = grid_side(cells.size());
    const int screen = DefaultScreen(display);
    const int width = side * kCellWidth;
    const int height = side * (kCellHeight + kLabelHeight) + kLabelHeight;
    Window top = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                                     BlackPixel(display, screen), BlackPixel(display, screen));
    XStoreName(display, top, "zolplay grid");
    XSelectInput(display, top, KeyPressMask | ExposureMask | StructureNotifyMask);
    for (size_t i = 0; i < cells.size(); ++i) {
        const int x = static_cast<int>(i) % side * kCellWidth;
        const int y = static_cast<int>(i) / side * (kCellHeight + kLabelHeight);
        cells[i].child =
            XCreateSimpleWindow(display, top, x, y, kCellWidth, kCellHeight, 0,
                                BlackPixel(display, screen), BlackPixel(display, screen));
    }
    XMapSubwindows(display, top);
    XMapWindow(display, top);
    XSync(display, False);
    for (Cell& c : cells) c.window = reinterpret_cast<HWND>(static_cast<uintptr_t>(c.child));
    start_members(cells, group, from);
    bool paused = false;
    GC gc = XCreateGC(display, top, 0, nullptr);
    XSetForeground(display, gc, WhitePixel(display, screen));
    auto draw_labels = [&]() {
        XClearArea(display, top, 0, 0, 0, 0, False);
        for (size_t i = 0; i < cells.size(); ++i) {
            const std::string text = cell_text(cells[i], i);
            const int x = static_cast<int>(i) % side * kCellWidth + 4;
            const int y = static_cast<int>(i) / side * (kCellHeight + kLabelHeight) + kCellHeight +
                          kLabelHeight - 4;
            XDrawString(display, top, gc, x, y, text.c_str(), static_cast<int>(text.size()));
        }
        const std::string status = "group " + time_text(ZOLP_GroupGetTime(group)) + "  speed " +
                                   std::to_string(ZOLP_GroupGetSpeed(group)) +
                                   (paused ? "  paused" : "");
        XDrawString(display, top, gc, 4, height - 4, status.c_str(),
                    static_cast<int>(status.size()));
        XFlush(display);
    };
    const auto t0 = Clock::now();
    auto last_labels = Clock::now() - std::chrono::seconds(1);
    bool quit = false;
    while (!quit) {
        while (XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
            if (ev.type != KeyPress) continue;
            const KeySym key = XLookupKeysym(&ev.xkey, 0);
            const long long now = ZOLP_GroupGetTime(group);
            if (key == XK_q || key == XK_Escape) {
                quit = true;
            } else if (key == XK_space) {
                paused = !paused;
                paused ? ZOLP_GroupPause(group) : ZOLP_GroupPlay(group);
            } else if (key == XK_period || key == XK_comma) {
                paused = true;
                ZOLP_GroupStep(group, key == XK_period ? 1 : -1);
            } else if (key == XK_plus || key == XK_KP_Add || key == XK_equal) {
                ZOLP_GroupSetSpeed(group, std::min(4, ZOLP_GroupGetSpeed(group) + 1));
            } else if (key == XK_minus || key == XK_KP_Subtract) {
                ZOLP_GroupSetSpeed(group, std::max(-4, ZOLP_GroupGetSpeed(group) - 1));
            } else if (key == XK_Right || key == XK_Left || key == XK_Up || key == XK_Down) {
                const long long step = key == XK_Right  ? 10000
                                       : key == XK_Left ? -10000
                                       : key == XK_Up   ? 60000
                                                        : -60000;
                ZOLP_GroupSetTime(group, now + step);
            }
        }
        if (seconds > 0 && std::chrono::duration<double>(Clock::now() - t0).count() >= seconds)
            quit = true;
        if (Clock::now() - last_labels > std::chrono::milliseconds(200)) {
            draw_labels();
            last_labels = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ZOLP_GroupPause(group);
    for (Cell& c : cells) ZOLP_CloseFile(c.handle);
    XFreeGC(display, gc);
    XDestroyWindow(display, top);
    XCloseDisplay(display);
    return 0;
}

}  // namespace

int cmd_grid(const std::vector<std::string>& args, PlayOptions options) {
    std::vector<Cell> cells;
    std::string from;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--from" && i + 1 < args.size()) {
            from = args[++i];
        } else if (args[i] == "--headless") {
            options.headless = true;
        } else if (args[i] == "--seconds" && i + 1 < args.size()) {
            options.seconds = std::atof(args[++i].c_str());
        } else {
            cells.push_back(Cell{args[i]});
        }
    }
    if (cells.empty() || cells.size() > 16) {
        std::fprintf(stderr, "zolplay grid: give 1 to 16 files\n");
        return 2;
    }
    uint32_t from_time = 0;
    if (!from.empty() && !parse_time(from, &from_time)) {
        std::fprintf(stderr, "zolplay grid: cannot read the time %s\n", from.c_str());
        return 2;
    }
    for (Cell& c : cells) {
        c.handle = open_any(c.path.c_str());
        if (c.handle == 0 || ZOLP_GetMediaInfo(c.handle, nullptr, 0) > 0) {
            std::fprintf(stderr, "zolplay grid: %s is no recording or block file\n",
                         c.path.c_str());
            for (Cell& o : cells)
                if (o.handle != 0) ZOLP_CloseFile(o.handle);
            return 1;
        }
    }
    const long group = ZOLP_GroupCreate();
    Display* display = nullptr;
    if (!options.headless && std::getenv("DISPLAY") != nullptr) display = XOpenDisplay(nullptr);
    const int rc = display == nullptr
                       ? run_headless(cells, group, from_time, options.seconds)
                       : run_window(display, cells, group, from_time, options.seconds);
    ZOLP_GroupDestroy(group);
    return rc;
}

}  // namespace zolplay
