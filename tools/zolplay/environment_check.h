// What zolplay tells about its environment instead of passing over it in silence (a display it
// cannot open, a sound output the library does not know), and what it keeps out of its output.
// Main thread only.
#pragma once

#include <X11/Xlib.h>

namespace zolplay {

// The display for a window; null to play headless: with `headless`, without DISPLAY, or, with a
// line on standard error saying so, when the display DISPLAY names cannot be opened.
Display* open_display(bool headless);

// A line on standard error when ZOLP_AUDIO_OUT names no sound output of the library (alsa,
// null, wav:FILE); the library then plays to alsa and traces the same.
void check_sound_output();

// FFmpeg's own messages below errors (an encoder's closing figures, such as the AAC encoder's
// "Qavg" line) are left out of the program's output unless ZOLP_DEBUG is set. FFmpeg's log level
// is the whole process's: the program sets it, the library never does.
void quiet_ffmpeg_log();

}  // namespace zolplay
