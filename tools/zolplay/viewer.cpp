#include "viewer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "ZOLPlaySDK.h"

namespace zolplay {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<unsigned long> g_pictures{0};
std::atomic<unsigned long> g_last_time{0};

// A recording starts with an 8-byte head followed by a record whose size field matches its
// frame header's length; a block file starts with its own head instead.
bool looks_like_recording(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    unsigned char b[8 + 4 + 56];
    size_t n = std::fread(b, 1, sizeof(b), f);
    std::fclose(f);
    if (n == 8) return true;  // head only
    if (n < sizeof(b)) return false;
    auto u32 = [&](int at) {
        return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
               static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
    };
    const char* text = reinterpret_cast<const char*>(b + 12 + 40);
    bool typed = std::memcmp(text, "IFRAME", 6) == 0 || std::memcmp(text, "PFRAME", 6) == 0 ||
                 std::memcmp(text, "AFRAME", 6) == 0;
    return typed && u32(8) == u32(12);
}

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

bool ends_with(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
    return true;
}

// ZOLP_Play answers 1 even when its player has no decoder: ask the library whether the FFmpeg
// libraries load at all, and say so when they do not (media files use decoders of their own).
bool decoder_missing(const char* path) {
    if (ends_with(path, ".nvm") || ZOLP_GetDecoderSource(nullptr, 0) != 0) return false;
    std::fprintf(stderr,
                 "zolplay: cannot play: no decoder: FFmpeg loads neither from the decoder folder "
                 "(Decoder/Decoder_98 beside zolplay, or $ZOLP_DECODER_DIR) nor from the "
                 "system's libraries\n");
    return true;
}

bool is_media_file(long handle) {
    return ZOLP_GetMediaInfo(handle, nullptr, 0) > 0;
}

// Moves by time: to `seconds` away from the picture on show, held within the file's start and
// end times. The time moved to, or -1 when the move was refused.
long move_by_time(long handle, long seconds) {
    const long start = static_cast<long>(ZOLP_GetStartTime(handle));
    const long end = static_cast<long>(ZOLP_GetEndTime(handle));
    long target = static_cast<long>(ZOLP_GetCurTime(handle)) + seconds;
    target = target < start ? start : target > end ? end : target;
    return ZOLP_SetPlayTime(handle, static_cast<unsigned long>(target)) != 0 ? target : -1;
}

// Moves `keys` key frames forward or back from the key frame last reached; in a media file,
// which has no key-frame index, 5 seconds for each.
void seek(long handle, int keys) {
    if (is_media_file(handle)) {
        const long target = move_by_time(handle, 5L * keys);
        if (target >= 0)
            std::printf("\nat %ld s of %ld s\n", target,
                        static_cast<long>(ZOLP_GetEndTime(handle)));
        return;
    }
    long count = static_cast<long>(ZOLP_GetIFrames(handle));
    if (count == 0) return;
    long target = static_cast<long>(ZOLP_GetPlayIFrames(handle)) + keys;
    if (keys > 0) target -= 1;  // the counter has already passed the key frame on show
    if (target < 0) target = 0;
    if (target >= count) target = count - 1;
    if (ZOLP_SetPlayIFrames(handle, static_cast<unsigned long>(target)) != 0)
        std::printf("\nkey frame %ld of %ld\n", target + 1, count);
}

// The compressed path has no key-frame counter: it moves by time, to the first key frame after
// the time `seconds` away from the picture on show.
void seek_time(long handle, int seconds) {
    const long target = move_by_time(handle, seconds);
    if (target >= 0) std::printf("\non from the key frame after %ld\n", target);
}

// Prints the progress line and tells when playing is over: the time limit has passed, or
// nothing new has been shown for a while after the last frame's time was reached (a recording
// stays open at its end; a block file ends by itself).
class PlayWatch {
public:
    // `surface` (a memory surface, or null) counts the pictures of a media file, which calls no
    // play callback; in an X11 window its progress is its current time.
    // `array`: the handle is an array, whose progress shows its time, speed and position.
    PlayWatch(long handle, double seconds, HWND surface = nullptr, bool array = false)
        : handle_(handle),
          seconds_(seconds),
          surface_(surface),
          media_(is_media_file(handle)),
          array_(array) {}

    unsigned long Pictures() const {
        if (!media_) return g_pictures.load();
        if (surface_ != nullptr)
            return static_cast<unsigned long>(ZOLP_GetMemorySurfaceDrawCount(surface_));
        return ZOLP_GetCurTime(handle_);
    }

    // One look, every few tens of milliseconds; true when playing is over.
    bool Over(bool paused) {
        unsigned long pictures = Pictures();
        if (pictures != seen_) {
            seen_ = pictures;
            last_change_ = Clock::now();
        }
        Print(paused);
        double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
        if (seconds_ > 0 && elapsed >= seconds_) return true;
        if (paused) return false;
        unsigned long end = ZOLP_GetEndTime(handle_);
        // An array's current time is its last key frame's, which lies before its end time.
        bool at_end = end == 0 || ZOLP_GetCurTime(handle_) + (array_ ? 1 : 0) >= end;
        auto idle = Clock::now() - last_change_;
        return (at_end && idle > std::chrono::milliseconds(1500)) || idle > std::chrono::seconds(6);
    }

    // What the window title shows.
    std::string Title(const char* name) const {
        if (!array_) return name;
        std::string pos = position_text(handle_);
        return std::string(name) + "  " + local_time(ZOLP_GetCurTime(handle_)) + "  speed " +
               std::to_string(ZOLP_GetPlaySpeed(handle_)) + (pos.empty() ? "" : "  @ " + pos);
    }

private:
    void Print(bool paused) {
        if (array_) {
            std::string pos = position_text(handle_);
            std::printf("\rtime %s  speed %d  position %s  pictures %lu%s   ",
                        local_time(ZOLP_GetCurTime(handle_)).c_str(), ZOLP_GetPlaySpeed(handle_),
                        pos.empty() ? "-" : pos.c_str(), Pictures(), paused ? "  [paused]" : "");
            std::fflush(stdout);
            return;
        }
        if (media_) {
            std::printf("\rplayed %4lus of %4lus  speed level %d%s   ", ZOLP_GetCurTime(handle_),
                        ZOLP_GetEndTime(handle_), ZOLP_GetPlaySpeed(handle_),
                        paused ? "  [paused]" : "");
            std::fflush(stdout);
            return;
        }
        unsigned long start = ZOLP_GetStartTime(handle_);
        unsigned long cur = ZOLP_GetCurTime(handle_);
        std::printf("\rplayed %4lus of %4lus  time %lu  key frames %lu  pictures %lu%s   ",
                    cur >= start && cur != 0 ? cur - start : 0, ZOLP_GetFileTime(handle_), cur,
                    ZOLP_GetIFrames(handle_), g_pictures.load(), paused ? "  [paused]" : "");
        std::fflush(stdout);
    }

    long handle_;
    double seconds_;
    HWND surface_;
    bool media_;
    bool array_;
    Clock::time_point started_ = Clock::now();
    Clock::time_point last_change_ = started_;
    unsigned long seen_ = 0;
};

int play_headless(long handle, const PlayOptions& options, const char* path) {
    HWND surface = ZOLP_CreateMemorySurface(640, 480);
    if (surface == nullptr || ZOLP_Play(handle, surface) == 0) {
        std::fprintf(stderr, "zolplay: cannot play\n");
        return 1;
    }
    if (decoder_missing(path)) {
        ZOLP_CloseFile(handle);
        ZOLP_DestroyMemorySurface(surface);
        return 1;
    }
    PlayWatch watch(handle, options.seconds, surface, options.array);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (!watch.Over(false));
    std::printf("\n");
    const unsigned long shown = watch.Pictures();
    ZOLP_CloseFile(handle);
    ZOLP_DestroyMemorySurface(surface);
    std::printf("%lu pictures shown\n", shown);
    return shown > 0 ? 0 : 1;
}

int play_window(Display* display, long handle, const PlayOptions& options, const char* title) {
    const bool by_time = options.compressed;
    int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 704, 576, 0,
                                        BlackPixel(display, screen), BlackPixel(display, screen));
    XStoreName(display, window, title);
    XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
    Atom wm_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &wm_delete, 1);
    XMapWindow(display, window);
    XSync(display, False);
    if (ZOLP_Play(handle, reinterpret_cast<HWND>(static_cast<uintptr_t>(window))) == 0) {
        std::fprintf(stderr, "zolplay: cannot play\n");
        XDestroyWindow(display, window);
        return 1;
    }
    if (decoder_missing(title)) {
        ZOLP_CloseFile(handle);
        XDestroyWindow(display, window);
        return 1;
    }
    PlayWatch watch(handle, options.seconds, nullptr, options.array);
    bool paused = false, sound = true, quit = false;
    std::string shown_title = title;
    auto last_title = Clock::now();
    while (!quit) {
        while (XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
            if (ev.type == ClientMessage && static_cast<Atom>(ev.xclient.data.l[0]) == wm_delete) {
                quit = true;
            } else if (ev.type == KeyPress) {
                KeySym key = XLookupKeysym(&ev.xkey, 0);
                if (key == XK_q || key == XK_Escape) {
                    quit = true;
                } else if (key == XK_space) {
                    paused = !paused;
                    ZOLP_Pause(handle, paused ? 1 : 0);
                } else if (key == XK_m) {
                    sound = !sound;
                    if (sound)
                        ZOLP_PlaySound(handle);
                    else
                        ZOLP_StopSound(handle);
                } else if (key == XK_period) {
                    // A media file runs for one step and pauses again; the others stay in
                    // single-step mode, which is not a pause.
                    paused = is_media_file(handle);
                    ZOLP_OneByOne(handle);
                    std::printf("\nstep\n");
                } else if (key == XK_plus || key == XK_KP_Add || key == XK_equal) {
                    std::printf("\nspeed level %d\n", ZOLP_Fast(handle));
                } else if (key == XK_minus || key == XK_KP_Subtract) {
                    std::printf("\nspeed level %d\n", ZOLP_Slow(handle));
                } else if (options.array &&
                           (key == XK_Right || key == XK_Left || key == XK_Up || key == XK_Down)) {
                    // An array moves by time: 10 s back/on, or a minute.
                    long step = key == XK_Right  ? 10
                                : key == XK_Left ? -10
                                : key == XK_Up   ? 60
                                                 : -60;
                    long to = static_cast<long>(ZOLP_GetCurTime(handle)) + step;
                    long from = static_cast<long>(ZOLP_GetStartTime(handle));
                    ZOLP_SetPlayTime(handle, static_cast<unsigned long>(to < from ? from : to));
                    std::printf("\nto %s\n", local_time(ZOLP_GetCurTime(handle)).c_str());
                } else if (key == XK_Right || key == XK_Left || key == XK_Up || key == XK_Down) {
                    const int keys = key == XK_Right  ? 1
                                     : key == XK_Left ? -1
                                     : key == XK_Up   ? 10
                                                      : -10;
                    if (by_time)
                        seek_time(handle, keys > 0 ? keys - 1 : keys * 2);
                    else
                        seek(handle, keys);
                } else if (key == XK_s) {
                    std::string name =
                        "zolplay-" + std::to_string(ZOLP_GetCurTime(handle)) + ".bmp";
                    ZOLP_GetPicture(handle, name.c_str());
                    std::printf("\nsnapshot %s\n", name.c_str());
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (watch.Over(paused)) break;
        if (Clock::now() - last_title > std::chrono::milliseconds(500)) {
            last_title = Clock::now();
            std::string t = watch.Title(title);
            if (t != shown_title) {
                shown_title = t;
                XStoreName(display, window, t.c_str());
                XFlush(display);
            }
        }
    }
    std::printf("\n");
    ZOLP_CloseFile(handle);
    XDestroyWindow(display, window);
    return 0;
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

void on_picture(long, unsigned long value, void*) {
    g_pictures.fetch_add(1);
    g_last_time.store(value);
}

const char* kind_name(const char* path) {
    if (ends_with(path, ".nvm")) return "media file";
    return looks_like_recording(path) ? "recording" : "block file";
}

long open_any(const char* path) {
    std::string p = path;
    if (ends_with(p, ".tmm") && !looks_like_recording(path)) {
        long handle = 0;
        if (ZOLP_OpenBlockFile(path, handle, 0, on_picture, nullptr) == 0) return 0;
        return handle;
    }
    return ZOLP_OpenFile(path, on_picture, nullptr);
}

int play(const char* path, const PlayOptions& options) {
    long handle = 0;
    if (options.compressed) {
        if (ZOLP_OpenBlockFileByCompress(path, handle, 0, on_picture, nullptr) == 0) handle = 0;
    } else {
        handle = open_any(path);
    }
    if (handle == 0) {
        std::fprintf(stderr, "zolplay: cannot open %s\n", path);
        return 1;
    }
    return play_handle(handle, options, path);
}

int play_handle(long handle, const PlayOptions& options, const char* title) {
    Display* display = nullptr;
    if (!options.headless && std::getenv("DISPLAY") != nullptr) display = XOpenDisplay(nullptr);
    int rc;
    if (display != nullptr) {
        rc = play_window(display, handle, options, title);
        XCloseDisplay(display);
    } else {
        rc = play_headless(handle, options, title);
    }
    return rc;
}

}  // namespace zolplay
