// Playing a file in zolplay: in an X11 window of its own, or headless into a memory surface.
#pragma once

#include <string>

namespace zolplay {

struct PlayOptions {
    bool headless = false;
    double seconds = 0;       // 0: until the end of the file (or q in the window)
    bool compressed = false;  // a block file on the compressed playback path
    bool array = false;       // the handle is an array: show the time, speed and position
};

// Opens a recording, block file or media file; the handle or 0.
long open_any(const char* path);
// Plays until the end, the time limit or the user quits; the process exit code.
int play(const char* path, const PlayOptions& options);
// The same for a handle already open; `title` names the window. The handle is closed.
int play_handle(long handle, const PlayOptions& options, const char* title);
// Seconds since 1970 as a local "YYYY-MM-DD HH:MM:SS", or "-".
std::string local_time(unsigned long t);
// The value of --seconds: a positive number of seconds; false for anything else.
bool parse_seconds(const std::string& text, double* out);
// True, with the reason on standard error, when a recording or block file cannot be decoded
// because the FFmpeg libraries do not load.
bool decoder_missing(const char* path);
// The play callback zolplay opens its handles with.
void on_picture(long handle, unsigned long value, void* user);

}  // namespace zolplay
