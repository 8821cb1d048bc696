/*
 * Shows the grid in an X11 window and turns key presses into calls on GridCells. A top window
 * holds one child window per cell for the pictures, with strips of text drawn between them. A
 * single loop reads the waiting X events, checks whether play is over, refreshes the text and
 * sleeps 20 ms. The cells must close before the windows they play into are destroyed, and the
 * display connection stays the caller's to close.
 */
#include "grid_window.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zolplay {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCellWidth = 352;
constexpr int kCellHeight = 288;
constexpr int kLabelHeight = 16;  // below each cell, and the group's line at the bottom

// Columns: 1, 2, 3 or 4, the fewest of a square that holds every cell.
int grid_columns(size_t cells) {
    // Five cells: 1 and 4 are too few, 9 is enough, so the side is 3.
    int side = 1;
    while (static_cast<size_t>(side * side) < cells) ++side;
    return side;
}

// Rows: as many as the cells fill (two cells side by side, five in 3x2).
int grid_rows(size_t cells, int columns) {
    // Division rounded up: five cells in 3 columns give (5 + 2) / 3 = 2 rows, two cells in 2
    // columns give (2 + 1) / 2 = 1.
    return static_cast<int>((cells + static_cast<size_t>(columns) - 1) /
                            static_cast<size_t>(columns));
}

// Owns the top window, its children and the drawing context, but not the display, which must
// outlive it. The layout is fixed at construction from the number of cells.
class GridWindow {
public:
    GridWindow(Display* display, size_t cells) : display_(display), side_(grid_columns(cells)) {
        const int screen = DefaultScreen(display_);
        width_ = side_ * kCellWidth;
        // Each row is a picture with its label strip, and one more strip holds the group's line:
        // five cells make 2 * 304 + 16 = 624 pixels.
        height_ = grid_rows(cells, side_) * (kCellHeight + kLabelHeight) + kLabelHeight;
        top_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, width_, height_, 0,
                                   BlackPixel(display_, screen), BlackPixel(display_, screen));
        XStoreName(display_, top_, "zolplay grid");
        XSelectInput(display_, top_, KeyPressMask | ExposureMask | StructureNotifyMask);
        wm_delete_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        // Asks the window manager to send a message when the user closes the window. Without it
        // the connection could be cut while the files still play.
        XSetWMProtocols(display_, top_, &wm_delete_, 1);
        for (size_t i = 0; i < cells; ++i) {
            const Window child =
                XCreateSimpleWindow(display_, top_, CellX(i), CellY(i), kCellWidth, kCellHeight, 0,
                                    BlackPixel(display_, screen), BlackPixel(display_, screen));
            // The HWND carries the X window's id as a number; it points to no memory.
            children_.push_back(reinterpret_cast<HWND>(static_cast<uintptr_t>(child)));
        }
        XMapSubwindows(display_, top_);
        XMapWindow(display_, top_);
        gc_ = XCreateGC(display_, top_, 0, nullptr);
        XSetForeground(display_, gc_, WhitePixel(display_, screen));
        // Waits until the server has handled the requests, so the child windows exist before their
        // ids are handed on.
        XSync(display_, False);
    }
    ~GridWindow() {
        XFreeGC(display_, gc_);
        // Destroys the child windows along with it, so the files playing into them must be closed
        // by now.
        XDestroyWindow(display_, top_);
        XSync(display_, False);
    }
    const std::vector<HWND>& Children() const { return children_; }
    bool IsClose(const XEvent& ev) const {
        return ev.type == ClientMessage && static_cast<Atom>(ev.xclient.data.l[0]) == wm_delete_;
    }

    // The labels under the cells and the group's line, drawn again over their own strips.
    void DrawLabels(const GridCells& cells) {
        for (size_t i = 0; i < cells.Count(); ++i)
            DrawText(CellX(i), CellY(i) + kCellHeight, kCellWidth, cells.Label(i));
        std::string status = cells.StatusLine();
        // The first separator comes before any file name, so the cut leaves just the group's time,
        // speed and state.
        status = status.substr(0, status.find(" | "));  // the cells have their labels
        DrawText(0, height_ - kLabelHeight, width_, status);
        XFlush(display_);
    }

private:
    // Cells fill row by row. With 3 columns, index 4 is in column 1 of row 1, at x = 352, y = 304.
    int CellX(size_t i) const { return static_cast<int>(i) % side_ * kCellWidth; }
    int CellY(size_t i) const { return static_cast<int>(i) / side_ * (kCellHeight + kLabelHeight); }
    void DrawText(int x, int y, int width, const std::string& text) {
        // XDrawString paints only the letters' own pixels, so the old text has to be cleared
        // first. The False asks for no Expose event, which would set off another drawing.
        XClearArea(display_, top_, x, y, width, kLabelHeight, False);
        // The y given is the text's baseline, 4 pixels above the bottom of the strip, which leaves
        // room for descending letters.
        XDrawString(display_, top_, gc_, x + 4, y + kLabelHeight - 4, text.c_str(),
                    static_cast<int>(text.size()));
    }

    Display* display_;
    int side_;
    int width_ = 0;
    int height_ = 0;
    Window top_ = 0;
    Atom wm_delete_ = 0;
    GC gc_ = nullptr;
    std::vector<HWND> children_;
};

}  // namespace

int run_grid_window(Display* display, GridCells& cells, uint32_t from, double seconds,
                    ProgressLine& printer) {
    // Declared before play starts and destroyed on return, after Finish or the Close below has
    // closed the files.
    GridWindow window(display, cells.Count());
    // The files close before their windows go.
    if (!cells.Start(window.Children(), from)) {
        cells.Close();
        return 1;
    }
    const auto started = Clock::now();
    auto last_labels = started - std::chrono::seconds(1);
    bool quit = false;
    while (!quit) {
        // Takes all waiting events before drawing, so several Expose events in one pass lead to
        // one redraw at most.
        while (!quit && XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
            if (window.IsClose(ev)) {
                quit = true;
            } else if (ev.type == Expose) {
                last_labels = started;  // drawn again below
            } else if (ev.type == KeyPress) {
                // Index 0 gives the key without Shift. Where plus is Shift and the equals key, the
                // press arrives as XK_equal, which is why that counts as faster.
                const KeySym key = XLookupKeysym(&ev.xkey, 0);
                if (key == XK_q || key == XK_Escape) {
                    quit = true;
                } else if (key == XK_space) {
                    printer.Say(cells.TogglePause());
                } else if (key == XK_period || key == XK_comma) {
                    printer.Say(cells.Step(key == XK_period ? 1 : -1));
                } else if (key == XK_plus || key == XK_KP_Add || key == XK_equal) {
                    printer.Say(cells.ChangeSpeed(1));
                } else if (key == XK_minus || key == XK_KP_Subtract) {
                    printer.Say(cells.ChangeSpeed(-1));
                } else if (key == XK_Right || key == XK_Left || key == XK_Up || key == XK_Down) {
                    printer.Say(cells.Move(key == XK_Right  ? 10000
                                           : key == XK_Left ? -10000
                                           : key == XK_Up   ? 60000
                                                            : -60000));
                }
            }
        }
        // Wall time since the start: it runs on while the group is paused.
        if (seconds > 0 && std::chrono::duration<double>(Clock::now() - started).count() >= seconds)
            quit = true;
        // A paused group at the end keeps the window open, so the user can still step or move
        // back.
        if (!cells.Paused() && cells.PastEnd()) quit = true;
        // Labels are redrawn about five times a second, while the loop turns faster to answer keys
        // promptly.
        if (Clock::now() - last_labels >= std::chrono::milliseconds(200)) {
            window.DrawLabels(cells);
            printer.Show(cells.StatusLine());
            last_labels = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cells.Finish(printer);
}

}  // namespace zolplay
