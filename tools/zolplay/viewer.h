// Playing a file in zolplay: in an X11 window of its own, or headless into a memory surface.
#pragma once

namespace zolplay {

struct PlayOptions {
    bool headless = false;
    double seconds = 0;       // 0: until the end of the file (or q in the window)
    bool compressed = false;  // a block file on the compressed playback path
};

// Opens a recording, block file or media file; the handle or 0.
long open_any(const char* path);
// "recording", "block file" or "media file".
const char* kind_name(const char* path);
// Plays until the end, the time limit or the user quits; the process exit code.
int play(const char* path, const PlayOptions& options);

}  // namespace zolplay
