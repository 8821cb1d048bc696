// Playing a file in zolplay: in an X11 window of its own, or headless into a memory surface.
#pragma once

#include <string>
#include <vector>

namespace zolplay {

struct PlayOptions {
    bool headless = false;
    double seconds = 0;        // 0: until the end of the file (or q in the window)
    bool compressed = false;   // a block file on the compressed playback path
    bool array = false;        // the handle is an array: show the time, speed and position
    bool stretch = false;      // the picture fills the window instead of keeping its shape
    bool exit_at_end = false;  // a window closes by itself at the end of the file
    int width = 0;             // the picture's size, when known: the window keeps its shape
    int height = 0;
};

// A play option at args[*i] (--headless, --seconds N, --stretch, --exit-at-end) into
// `options`, *i moved past its value: 1 when taken, 0 when it is no play option, -1 (with the
// reason on standard error) when its value is refused.
int take_play_option(const std::vector<std::string>& args, size_t* i, PlayOptions* options);
// The picture size of an open file, from the library or the file's own head (0 when unknown).
void picture_size(long handle, const char* path, int* width, int* height);
// Opens a recording or block file (by its content, under a ".tmm" name) or a media file (a
// ".nvm" name, or any other file FFmpeg reads with a video stream); the handle or 0.
long open_any(const char* path);
// Opens a media file: a ".nvm" name as the library opens it, any other by its content; the
// handle or 0.
long open_media(const char* path);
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
// The time value of the last picture the play callback or a picture event told of.
unsigned long last_picture_time();
// The play callback zolplay opens its handles with.
void on_picture(long handle, unsigned long value, void* user);

}  // namespace zolplay
