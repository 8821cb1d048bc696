#include "viewer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "file_facts.h"
#include "progress_line.h"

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
    if (ends_with(path, ".nvm") || ZOLP_GetDecoderSource(nullptr, 0) != 0) return false;
    std::fprintf(stderr,
                 "zolplay: cannot play: no decoder: FFmpeg loads neither from the decoder folder "
                 "(Decoder/Decoder_98 beside zolplay, or $ZOLP_DECODER_DIR) nor from the "
                 "system's libraries\n");
    return true;
}

namespace {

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

// Moves between key frames. A recording's player counts the key frames it reads; a block
// file's does not, so there the key frame on show is found from the index times of the file
// and the key frame last moved to.
class KeyStepper {
public:
    KeyStepper(long handle, const char* path) : handle_(handle) {
        if (std::strcmp(kind_name(path), "block file") == 0)
            block_ = read_block_facts(path, &facts_);
    }

    // Moves `keys` key frames forward or back from the one on show; in a media file, which has
    // no key-frame index, 5 seconds for each.
    void Step(int keys) {
        if (is_media_file(handle_)) {
            const long target = move_by_time(handle_, 5L * keys);
            if (target >= 0)
                std::printf("\nat %ld s of %ld s\n", target,
                            static_cast<long>(ZOLP_GetEndTime(handle_)));
            return;
        }
        const long count = static_cast<long>(ZOLP_GetIFrames(handle_));
        if (count == 0) return;
        long target = OnShow() + keys;
        if (target < 0) target = 0;
        if (target >= count) target = count - 1;
        if (ZOLP_SetPlayIFrames(handle_, static_cast<unsigned long>(target)) != 0) {
            moved_to_ = target;
            std::printf("\nkey frame %ld of %ld\n", target + 1, count);
        }
    }

private:
    // The key frame (from 0) whose stretch the picture on show belongs to.
    long OnShow() const {
        if (!block_) {
            // The counter passes a key frame when it is read: the one on show is one less.
            const long read = static_cast<long>(ZOLP_GetPlayIFrames(handle_));
            return read > 0 ? read - 1 : 0;
        }
        const unsigned long now = ZOLP_GetCurTime(handle_);
        const std::vector<uint32_t>& t = facts_.key_times;
        long last = -1;
        for (size_t i = 0; i < t.size(); ++i)
            if (t[i] <= now) last = static_cast<long>(i);
        if (last < 0) return 0;
        // Key frames of one second share a time: the one moved to, else the first of them.
        long first = last;
        while (first > 0 && t[static_cast<size_t>(first - 1)] == t[static_cast<size_t>(last)])
            --first;
        return moved_to_ >= first && moved_to_ <= last ? moved_to_ : first;
    }

    long handle_;
    bool block_ = false;
    BlockFacts facts_;
    long moved_to_ = -1;
};

// The compressed path has no key-frame counter: it moves by time, to the first key frame after
// the time `seconds` away from the picture on show.
void seek_time(long handle, int seconds) {
    const long target = move_by_time(handle, seconds);
    if (target >= 0) std::printf("\non from the key frame after %ld\n", target);
}

// Prints the progress and tells when playing is over: the time limit has passed, or nothing
// new has been shown for a while after the last frame's time was reached (a recording stays
// open at its end; a block file ends by itself). On a terminal the progress is one line
// rewritten at most 4 times a second; otherwise a plain line at most once a second.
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

    // Whether a picture has been shown: the play callback, or a media file's drawing.
    unsigned long Shown() const {
        if (!media_ || surface_ != nullptr) return Pictures();
        return ZOLP_GetCurTime(handle_) > 0 || shown_media_ ? 1 : 0;
    }

    // One look, every few tens of milliseconds; true when playing is over. `held` is true
    // while paused or single-stepping: then nothing new is expected.
    bool Over(bool held) {
        unsigned long pictures = Pictures();
        if (pictures != seen_) {
            seen_ = pictures;
            last_change_ = Clock::now();
            shown_media_ = true;
        }
        Print(held);
        double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
        if (seconds_ > 0 && elapsed >= seconds_) return true;
        if (held) return false;
        unsigned long end = ZOLP_GetEndTime(handle_);
        // An array's current time is its last key frame's, which lies before its end time.
        bool at_end = end == 0 || ZOLP_GetCurTime(handle_) + (array_ ? 1 : 0) >= end;
        auto idle = Clock::now() - last_change_;
        return (at_end && idle > std::chrono::milliseconds(1500)) || idle > std::chrono::seconds(6);
    }

    // Ends the progress line on a terminal.
    void Finish() { progress_.Finish(); }

    // "NAME  time 1700000012  speed 0  playing" (an array: its local time and position):
    // for the window title.
    std::string Title(const char* name, const char* state) const {
        const std::string when = array_ ? local_time(ZOLP_GetCurTime(handle_))
                                        : std::to_string(ZOLP_GetCurTime(handle_));
        std::string title = std::string(name) + "  time " + when + "  speed " +
                            std::to_string(ZOLP_GetPlaySpeed(handle_)) + "  " + state;
        if (array_) {
            const std::string pos = position_text(handle_);
            if (!pos.empty()) title += "  @ " + pos;
        }
        return title;
    }

private:
    void Print(bool held) {
        char buf[160];
        if (array_) {
            const std::string pos = position_text(handle_);
            std::snprintf(buf, sizeof(buf), "time %s  speed %d  position %s  pictures %lu%s",
                          local_time(ZOLP_GetCurTime(handle_)).c_str(), ZOLP_GetPlaySpeed(handle_),
                          pos.empty() ? "-" : pos.c_str(), Pictures(), held ? "  [paused]" : "");
        } else if (media_) {
            std::snprintf(buf, sizeof(buf), "played %4lus of %4lus  speed level %d%s",
                          ZOLP_GetCurTime(handle_), ZOLP_GetEndTime(handle_),
                          ZOLP_GetPlaySpeed(handle_), held ? "  [paused]" : "");
        } else {
            const unsigned long start = ZOLP_GetStartTime(handle_);
            const unsigned long cur = ZOLP_GetCurTime(handle_);
            std::snprintf(
                buf, sizeof(buf), "played %4lus of %4lus  time %lu  key frames %lu  pictures %lu%s",
                cur >= start && cur != 0 ? cur - start : 0, ZOLP_GetFileTime(handle_), cur,
                ZOLP_GetIFrames(handle_), g_pictures.load(), held ? "  [paused]" : "");
        }
        progress_.Show(buf);
    }

    long handle_;
    double seconds_;
    HWND surface_;
    bool media_;
    bool array_;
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
    PlayWatch watch(handle, options.seconds, surface, options.array);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (!watch.Over(false));
    watch.Finish();
    const unsigned long shown = watch.Pictures();
    ZOLP_CloseFile(handle);
    ZOLP_DestroyMemorySurface(surface);
    std::printf("%lu pictures shown\n", shown);
    return shown > 0 ? 0 : nothing_shown();
}

// The snapshot key: the picture on show as zolplay-<time>.bmp in the working directory, or
// zolplay-<time>-2.bmp, -3, ... when a file (an earlier snapshot, or anything else) has that
// name: a snapshot never replaces a file.
void snapshot(long handle) {
    const std::string stem = "zolplay-" + std::to_string(ZOLP_GetCurTime(handle));
    std::string name = stem + ".bmp";
    struct stat st;
    for (int n = 2; ::lstat(name.c_str(), &st) == 0; ++n) {
        if (n > 999) {
            std::fprintf(stderr, "\nzolplay: no snapshot written: %s to %s-999.bmp all exist\n",
                         (stem + ".bmp").c_str(), stem.c_str());
            return;
        }
        name = stem + "-" + std::to_string(n) + ".bmp";
    }
    ZOLP_GetPicture(handle, name.c_str());
    if (access(name.c_str(), F_OK) == 0) {
        std::printf("\nsnapshot %s\n", name.c_str());
        return;
    }
    const std::string why = output_unwritable_reason(name.c_str());
    std::fprintf(stderr, "\nzolplay: no snapshot written to %s: %s\n", name.c_str(),
                 why.empty() ? "no picture on show yet" : why.c_str());
}

int play_window(Display* display, long handle, const PlayOptions& options, const char* path) {
    const bool by_time = options.compressed;
    int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 704, 576, 0,
                                        BlackPixel(display, screen), BlackPixel(display, screen));
    std::string title = path;
    XStoreName(display, window, title.c_str());
    XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
    Atom wm_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &wm_delete, 1);
    XMapWindow(display, window);
    XSync(display, False);
    if (ZOLP_Play(handle, reinterpret_cast<HWND>(static_cast<uintptr_t>(window))) == 0) {
        std::fprintf(stderr, "zolplay: cannot play %s\n", path);
        ZOLP_CloseFile(handle);
        XDestroyWindow(display, window);
        return 1;
    }
    if (decoder_missing(path)) {
        ZOLP_CloseFile(handle);
        XDestroyWindow(display, window);
        return 1;
    }
    PlayWatch watch(handle, options.seconds, nullptr, options.array);
    KeyStepper stepper(handle, path);
    // Stepping holds the picture like a pause; space leaves either and plays on.
    bool paused = false, stepping = false, sound = true, quit = false;
    auto last_title = Clock::now() - std::chrono::seconds(1);
    while (!quit) {
        while (!quit && XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
            if (ev.type == ClientMessage && static_cast<Atom>(ev.xclient.data.l[0]) == wm_delete) {
                quit = true;
            } else if (ev.type == KeyPress) {
                KeySym key = XLookupKeysym(&ev.xkey, 0);
                if (key == XK_q || key == XK_Escape) {
                    quit = true;
                } else if (key == XK_space) {
                    paused = !paused && !stepping;
                    stepping = false;
                    ZOLP_Pause(handle, paused ? 1 : 0);
                } else if (key == XK_m) {
                    sound = !sound;
                    if (sound)
                        ZOLP_PlaySound(handle);
                    else
                        ZOLP_StopSound(handle);
                } else if (key == XK_period) {
                    // A media file runs for one step and pauses again; the others stay in
                    // single-step mode, which space leaves as it leaves a pause.
                    if (ZOLP_OneByOne(handle) != 0) {
                        paused = is_media_file(handle);
                        stepping = !paused;
                        std::printf("\nstep\n");
                    }
                } else if (key == XK_plus || key == XK_KP_Add || key == XK_equal) {
                    stepping = false;
                    std::printf("\nspeed level %d\n", ZOLP_Fast(handle));
                } else if (key == XK_minus || key == XK_KP_Subtract) {
                    stepping = false;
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
                        stepper.Step(keys);
                } else if (key == XK_s) {
                    snapshot(handle);
                }
            }
        }
        if (quit) break;
        if (Clock::now() - last_title >= std::chrono::milliseconds(250)) {
            last_title = Clock::now();
            const std::string now = watch.Title(path, paused     ? "paused"
                                                      : stepping ? "stepping"
                                                                 : "playing");
            if (now != title) {
                title = now;
                XStoreName(display, window, title.c_str());
                XFlush(display);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (watch.Over(paused || stepping)) break;
    }
    watch.Finish();
    const unsigned long shown = watch.Shown();
    ZOLP_CloseFile(handle);
    XDestroyWindow(display, window);
    return shown > 0 ? 0 : nothing_shown();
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

void on_picture(long, unsigned long value, void*) {
    g_pictures.fetch_add(1);
    g_last_time.store(value);
}

// The compressed path calls no play callback: it tells each picture shown as an event.
void on_event(long handle, int event, long value, const char*, void* user) {
    if (event == ZOLP_EVENT_PICTURE_SHOWN)
        on_picture(handle, static_cast<unsigned long>(value), user);
}

long open_any(const char* path) {
    if (ends_with(path, ".tmm") && std::strcmp(kind_name(path), "block file") == 0) {
        long handle = 0;
        if (ZOLP_OpenBlockFile(path, handle, 0, on_picture, nullptr) == 0) return 0;
        return handle;
    }
    return ZOLP_OpenFile(path, on_picture, nullptr);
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
        std::fprintf(stderr, "zolplay: cannot open %s: %s\n", path,
                     open_failure_reason(path).c_str());
        return 1;
    }
    return play_handle(handle, options, path);
}

int play_handle(long handle, const PlayOptions& options, const char* path) {
    Display* display = nullptr;
    if (!options.headless && std::getenv("DISPLAY") != nullptr) display = XOpenDisplay(nullptr);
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
