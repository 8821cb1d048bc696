#include "viewer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "ZOLPlaySDK.h"
#include "environment_check.h"
#include "file_facts.h"
#include "progress_line.h"
#include "terminal_keys.h"
#include "viewer_control.h"

namespace zolplay {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<unsigned long> g_pictures{0};
std::atomic<unsigned long> g_last_time{0};

// "lat,lng" from the position report, or empty when there is none.
std::string position_text(long handle) {
    char json[512] = {};  // the report has no terminating zero: the buffer is cleared first
    if (ZOLP_GetPosition(handle, json) == 0) return "";
    auto member = [&](const char* name) {
        const char* at = std::strstr(json, name);
        if (at == nullptr) return std::string();
        at = std::strchr(at + std::strlen(name), '"');  // the value's opening quote
        const char* close = at != nullptr ? std::strchr(at + 1, '"') : nullptr;
        return close != nullptr ? std::string(at + 1, close) : std::string();
    };
    std::string lat = member("\"lat\" :"), lng = member("\"lng\" :");
    if (lat.empty() || lng.empty()) return "";
    return lat.substr(0, lat.find('.') + 6) + "," + lng.substr(0, lng.find('.') + 6);
}

}  // namespace

// ZOLP_Play answers 1 even when its player has no decoder: ask the library whether the FFmpeg
// libraries load at all, and say so when they do not (media files use decoders of their own).
bool decoder_missing(const char* path) {
    if (ZOLP_GetDecoderSource(nullptr, 0) != 0 || std::strcmp(kind_name(path), "media file") == 0)
        return false;
    std::fprintf(stderr,
                 "zolplay: cannot play: no decoder: FFmpeg loads neither from the decoder folder "
                 "(Decoder/Decoder_98 beside zolplay, or $ZOLP_DECODER_DIR) nor from the "
                 "system's libraries\n");
    return true;
}

namespace {

// Prints the progress and tells when playing is over: the time limit has passed, or nothing
// new has been shown for a while after the last frame's time was reached (a recording stays
// open at its end; a block file ends by itself). A window stays open at the end unless asked
// to close there. On a terminal the progress is one line rewritten at most 4 times a second;
// otherwise a plain line at most once a second.
class PlayWatch {
public:
    // `surface` (a memory surface, or null) counts the pictures of a media file, which calls no
    // play callback; in an X11 window its progress is its time.
    PlayWatch(long handle, const ViewerControl& control, PlayKind kind, double seconds,
              HWND surface = nullptr)
        : handle_(handle), control_(control), kind_(kind), seconds_(seconds), surface_(surface) {}

    unsigned long Pictures() const {
        if (kind_ != PlayKind::kMedia) return g_pictures.load();
        if (surface_ != nullptr)
            return static_cast<unsigned long>(ZOLP_GetMemorySurfaceDrawCount(surface_));
        return ZOLP_GetCurTime(handle_);
    }

    // Whether a picture has been shown: the play callback, or a media file's drawing.
    unsigned long Shown() const {
        if (kind_ != PlayKind::kMedia || surface_ != nullptr) return Pictures();
        return control_.ShownMs() >= 0 || shown_media_ ? 1 : 0;
    }

    // One look, every few tens of milliseconds; true when playing is over. `stay`: the end of
    // the file does not end playing (a window the user closes).
    bool Over(bool stay) {
        unsigned long pictures = Pictures();
        if (pictures != seen_) {
            seen_ = pictures;
            last_change_ = Clock::now();
            shown_media_ = true;
        }
        Print();
        double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
        if (seconds_ > 0 && elapsed >= seconds_) return true;
        if (control_.Held() || stay) return false;
        auto idle = Clock::now() - last_change_;
        return (AtEnd() && idle > std::chrono::milliseconds(1500)) ||
               idle > std::chrono::seconds(6);
    }

    // The last picture's time has been reached and nothing new came for a while.
    bool AtEnd() const {
        unsigned long end = ZOLP_GetEndTime(handle_);
        // An array's current time is its last key frame's, which lies before its end time.
        const bool at_end =
            end == 0 || ZOLP_GetCurTime(handle_) + (kind_ == PlayKind::kArray ? 1 : 0) >= end;
        return at_end && Clock::now() - last_change_ > std::chrono::milliseconds(1500);
    }

    // A line of its own below the progress.
    void Say(const std::string& line) {
        if (!line.empty()) progress_.Say(line);
    }
    // Ends the progress line on a terminal.
    void Finish() { progress_.Finish(); }

    // "NAME  time 2023-11-14 22:13:21.400  speed 0  playing" (an array: with its position),
    // for the window title: the time of the picture on show.
    std::string Title(const char* name) const {
        const char* state = !control_.Held() && AtEnd() ? "at the end" : control_.State();
        std::string title = std::string(name) + "  time " + control_.ShownText() + "  speed " +
                            std::to_string(ZOLP_GetPlaySpeed(handle_)) + "  " + state;
        if (kind_ == PlayKind::kArray) {
            const std::string pos = position_text(handle_);
            if (!pos.empty()) title += "  @ " + pos;
        }
        return title;
    }

private:
    void Print() {
        char buf[200];
        const char* held = control_.Held() ? "  [paused]" : "";
        if (kind_ == PlayKind::kArray) {
            const std::string pos = position_text(handle_);
            std::snprintf(buf, sizeof(buf), "time %s  speed %d  position %s  pictures %lu%s",
                          control_.ShownText(false).c_str(), ZOLP_GetPlaySpeed(handle_),
                          pos.empty() ? "-" : pos.c_str(), Pictures(), held);
        } else if (kind_ == PlayKind::kMedia) {
            const long long ms = control_.ShownMs();
            std::snprintf(buf, sizeof(buf), "played %4llus of %4lus  speed level %d%s",
                          ms > 0 ? ms / 1000 : 0, ZOLP_GetEndTime(handle_),
                          ZOLP_GetPlaySpeed(handle_), held);
        } else {
            const long long start = static_cast<long long>(ZOLP_GetStartTime(handle_));
            const long long ms = control_.ShownMs();
            const long long played = ms >= 0 && ms / 1000 >= start ? ms / 1000 - start : 0;
            // The compressed path answers no length: its end less its start.
            unsigned long whole = ZOLP_GetFileTime(handle_);
            if (whole == 0 && ZOLP_GetEndTime(handle_) >= static_cast<unsigned long>(start))
                whole = ZOLP_GetEndTime(handle_) - static_cast<unsigned long>(start);
            std::snprintf(buf, sizeof(buf),
                          "played %4llds of %4lus  time %s  key frames %lu  pictures %lu%s", played,
                          whole, control_.ShownText(false).c_str(), ZOLP_GetIFrames(handle_),
                          g_pictures.load(), held);
        }
        progress_.Show(buf);
    }

    long handle_;
    const ViewerControl& control_;
    PlayKind kind_;
    double seconds_;
    HWND surface_;
    bool shown_media_ = false;
    ProgressLine progress_{std::chrono::seconds(1)};
    Clock::time_point started_ = Clock::now();
    Clock::time_point last_change_ = started_;
    unsigned long seen_ = 0;
};

int nothing_shown() {
    std::fprintf(stderr, "zolplay: nothing was shown\n");
    return 1;
}

// Ends a run: the count of pictures shown, and the exit code.
int finish(PlayWatch& watch, long handle) {
    watch.Finish();
    const unsigned long shown = watch.Shown();
    const unsigned long pictures = watch.Pictures();
    ZOLP_CloseFile(handle);
    std::printf("%lu pictures shown\n", pictures);
    return shown > 0 ? 0 : nothing_shown();
}

PlayKind kind_of(const PlayOptions& options, long handle, const char* path) {
    if (options.array) return PlayKind::kArray;
    if (options.compressed) return PlayKind::kCompressed;
    const std::string kind = open_kind(handle, path);
    return kind == "media file"   ? PlayKind::kMedia
           : kind == "block file" ? PlayKind::kBlock
                                  : PlayKind::kRecording;
}

int play_headless(long handle, const PlayOptions& options, const char* path) {
    HWND surface = ZOLP_CreateMemorySurface(640, 480);
    if (surface == nullptr || ZOLP_Play(handle, surface) == 0) {
        std::fprintf(stderr, "zolplay: cannot play %s\n", path);
        ZOLP_CloseFile(handle);
        if (surface != nullptr) ZOLP_DestroyMemorySurface(surface);
        return 1;
    }
    if (decoder_missing(path)) {
        ZOLP_CloseFile(handle);
        ZOLP_DestroyMemorySurface(surface);
        return 1;
    }
    const PlayKind kind = kind_of(options, handle, path);
    ViewerControl control(handle, kind, options.array ? "" : path);
    PlayWatch watch(handle, control, kind, options.seconds, surface);
    // Keys from a terminal on standard input, as in the window.
    TerminalKeys keys;
    do {
        const Key key = keys.Next(50);
        if (key == Key::kNone && !keys.Active())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        watch.Say(control.Press(key));
    } while (!control.Quit() && !watch.Over(false));
    const int rc = finish(watch, handle);
    ZOLP_DestroyMemorySurface(surface);
    return rc;
}

Key window_key(KeySym key) {
    switch (key) {
        case XK_q:
        case XK_Escape:
            return Key::kQuit;
        case XK_space:
            return Key::kPause;
        case XK_m:
            return Key::kSound;
        case XK_period:
            return Key::kStep;
        case XK_comma:
            return Key::kStepBack;
        case XK_plus:
        case XK_KP_Add:
        case XK_equal:
            return Key::kFaster;
        case XK_minus:
        case XK_KP_Subtract:
            return Key::kSlower;
        case XK_Right:
            return Key::kRight;
        case XK_Left:
            return Key::kLeft;
        case XK_Up:
            return Key::kUp;
        case XK_Down:
            return Key::kDown;
        case XK_s:
            return Key::kSnapshot;
        default:
            return Key::kNone;
    }
}

// Where the picture goes in a window of `width` x `height`: the whole of it when stretched or
// the picture's size is unknown, else the largest box of the picture's shape, centred.
void picture_box(const PlayOptions& options, int width, int height, int* x, int* y, int* w,
                 int* h) {
    *x = *y = 0;
    *w = width;
    *h = height;
    if (options.stretch || options.width <= 0 || options.height <= 0) return;
    const long long pw = options.width, ph = options.height;
    if (width * ph > height * pw) {
        *w = static_cast<int>(height * pw / ph);
        *x = (width - *w) / 2;
    } else {
        *h = static_cast<int>(width * ph / pw);
        *y = (height - *h) / 2;
    }
    if (*w < 1) *w = 1;
    if (*h < 1) *h = 1;
}

int play_window(Display* display, long handle, const PlayOptions& options, const char* path) {
    int screen = DefaultScreen(display);
    // 576 rows high, as wide as the picture's shape asks (704 without a known shape).
    int width = 704, height = 576;
    if (!options.stretch && options.width > 0 && options.height > 0)
        width = std::max(160, std::min(1600, height * options.width / options.height));
    Window window = XCreateSimpleWindow(
        display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
        static_cast<unsigned>(height), 0, BlackPixel(display, screen), BlackPixel(display, screen));
    int x, y, w, h;
    picture_box(options, width, height, &x, &y, &w, &h);
    // The pictures go into a child window of the picture's shape; black bars around it.
    Window picture = XCreateSimpleWindow(display, window, x, y, static_cast<unsigned>(w),
                                         static_cast<unsigned>(h), 0, BlackPixel(display, screen),
                                         BlackPixel(display, screen));
    std::string title = path;
    XStoreName(display, window, title.c_str());
    XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
    Atom wm_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &wm_delete, 1);
    XMapSubwindows(display, window);
    XMapWindow(display, window);
    XSync(display, False);
    auto close_window = [&]() {
        XDestroyWindow(display, window);
        XSync(display, False);
    };
    if (ZOLP_Play(handle, reinterpret_cast<HWND>(static_cast<uintptr_t>(picture))) == 0) {
        std::fprintf(stderr, "zolplay: cannot play %s\n", path);
        ZOLP_CloseFile(handle);
        close_window();
        return 1;
    }
    if (decoder_missing(path)) {
        ZOLP_CloseFile(handle);
        close_window();
        return 1;
    }
    const PlayKind kind = kind_of(options, handle, path);
    ViewerControl control(handle, kind, options.array ? "" : path);
    PlayWatch watch(handle, control, kind, options.seconds, nullptr);
    auto last_title = Clock::now() - std::chrono::seconds(1);
    while (!control.Quit()) {
        while (!control.Quit() && XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
            if (ev.type == ClientMessage && static_cast<Atom>(ev.xclient.data.l[0]) == wm_delete) {
                control.Press(Key::kQuit);
            } else if (ev.type == ConfigureNotify && ev.xconfigure.window == window &&
                       (ev.xconfigure.width != width || ev.xconfigure.height != height)) {
                width = ev.xconfigure.width;
                height = ev.xconfigure.height;
                picture_box(options, width, height, &x, &y, &w, &h);
                XMoveResizeWindow(display, picture, x, y, static_cast<unsigned>(w),
                                  static_cast<unsigned>(h));
            } else if (ev.type == KeyPress) {
                watch.Say(control.Press(window_key(XLookupKeysym(&ev.xkey, 0))));
            }
        }
        if (control.Quit()) break;
        if (Clock::now() - last_title >= std::chrono::milliseconds(250)) {
            last_title = Clock::now();
            const std::string now = watch.Title(path);
            if (now != title) {
                title = now;
                XStoreName(display, window, title.c_str());
                XFlush(display);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (watch.Over(!options.exit_at_end)) break;
    }
    const int rc = finish(watch, handle);
    close_window();
    return rc;
}

}  // namespace

std::string local_time(unsigned long t) {
    time_t tt = static_cast<time_t>(t);
    struct tm local;
    char buf[64] = "-";
    if (localtime_r(&tt, &local) != nullptr)
        std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

bool parse_seconds(const std::string& text, double* out) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !(v > 0) || v > 1e9) return false;
    *out = v;
    return true;
}

unsigned long last_picture_time() {
    return g_last_time.load();
}

int take_play_option(const std::vector<std::string>& args, size_t* i, PlayOptions* options) {
    const std::string& a = args[*i];
    if (a == "--headless") {
        options->headless = true;
    } else if (a == "--stretch") {
        options->stretch = true;
    } else if (a == "--exit-at-end") {
        options->exit_at_end = true;
    } else if (a == "--seconds") {
        if (*i + 1 >= args.size() || !parse_seconds(args[*i + 1], &options->seconds)) {
            std::fprintf(
                stderr, "zolplay: --seconds needs a positive number of seconds%s\n",
                *i + 1 < args.size() ? (": \"" + args[*i + 1] + "\" is not one").c_str() : "");
            return -1;
        }
        ++*i;
    } else {
        return 0;
    }
    return 1;
}

void on_picture(long, unsigned long value, void*) {
    g_pictures.fetch_add(1);
    g_last_time.store(value);
}

// The compressed path calls no play callback: it tells each picture shown as an event.
void on_event(long handle, int event, long value, const char*, void* user) {
    if (event == ZOLP_EVENT_PICTURE_SHOWN)
        on_picture(handle, static_cast<unsigned long>(value), user);
}

long open_media(const char* path) {
    // By its name the library's own route; by its content whatever the name.
    if (ends_with(path, ".nvm")) return ZOLP_OpenFile(path, on_picture, nullptr);
    long handle = 0;
    return ZOLP_OpenMediaFile(path, handle) == 1 ? handle : 0;
}

long open_any(const char* path) {
    const std::string kind = kind_name(path);
    long handle = 0;
    if (kind == "media file") return open_media(path);
    if (ends_with(path, ".tmm")) {
        if (kind == "block file") {
            if (ZOLP_OpenBlockFile(path, handle, 0, on_picture, nullptr) == 0) handle = 0;
        } else {
            handle = ZOLP_OpenFile(path, on_picture, nullptr);
        }
        if (handle != 0) return handle;
    }
    // Neither a recording nor a block file by its content: whatever FFmpeg reads plays as a
    // media file.
    return content_kind_of(path) == nullptr ? open_media(path) : 0;
}

void picture_size(long handle, const char* path, int* width, int* height) {
    const std::string kind = open_kind(handle, path);
    if (kind == "media file") {
        std::vector<char> text(static_cast<size_t>(ZOLP_GetMediaInfo(handle, nullptr, 0)) + 1);
        ZOLP_GetMediaInfo(handle, text.data(), static_cast<int>(text.size()));
        if (std::sscanf(text.data(), "picture %dx%d", width, height) != 2) *width = *height = 0;
    } else if (kind == "block file") {
        BlockFacts facts;
        if (read_block_facts(path, &facts)) {
            *width = facts.width;
            *height = facts.height;
        }
    } else {
        *width = static_cast<int>(ZOLP_GetWidth(handle));
        *height = static_cast<int>(ZOLP_GetHeight(handle));
    }
}

int play(const char* path, const PlayOptions& options) {
    long handle = 0;
    if (options.compressed) {
        if (ZOLP_OpenBlockFileByCompress(path, handle, 0, nullptr, nullptr) == 0) handle = 0;
        if (handle != 0) ZOLP_SetEventCallBack(handle, on_event, nullptr);
    } else {
        handle = open_any(path);
    }
    if (handle == 0) {
        // The compressed path's reason is the library's: it plays block files only.
        std::fprintf(stderr, "zolplay: cannot open %s: %s\n", path,
                     options.compressed && std::strcmp(kind_name(path), "recording") == 0
                         ? "it is a recording: --compressed plays block files"
                     : options.compressed ? library_reason().c_str()
                                          : open_failure_reason(path).c_str());
        return 1;
    }
    PlayOptions sized = options;
    picture_size(handle, path, &sized.width, &sized.height);
    return play_handle(handle, sized, path);
}

int play_handle(long handle, const PlayOptions& options, const char* path) {
    Display* display = open_display(options.headless);
    int rc;
    if (display != nullptr) {
        rc = play_window(display, handle, options, path);
        XCloseDisplay(display);
    } else {
        rc = play_headless(handle, options, path);
    }
    return rc;
}

}  // namespace zolplay
