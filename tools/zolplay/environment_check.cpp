#include "environment_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace zolplay {

Display* open_display(bool headless) {
    const char* name = std::getenv("DISPLAY");
    if (headless || name == nullptr || *name == '\0') return nullptr;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        std::fprintf(stderr,
                     "zolplay: cannot open the display \"%s\" (DISPLAY): playing without a "
                     "window\n",
                     name);
    return display;
}

void check_sound_output() {
    const char* name = std::getenv("ZOLP_AUDIO_OUT");
    if (name == nullptr || *name == '\0') return;
    // The output's kind is the text before a colon, its argument the rest.
    const char* colon = std::strchr(name, ':');
    const std::string kind(name, colon == nullptr ? std::strlen(name) : colon - name);
    const bool wav = kind == "wav";
    if (kind == "alsa" || kind == "null" || (wav && colon != nullptr && colon[1] != '\0')) return;
    std::fprintf(
        stderr,
        "zolplay: ZOLP_AUDIO_OUT=\"%s\" names no sound output (alsa, null or wav:FILE)"
        "%s\n",
        name, wav ? ": wav needs a file name, so there is no sound" : ": the sound goes to alsa");
}

void quiet_ffmpeg_log() {
    // The library loads the same libavutil at run time (by its soname): one log level.
    const char* debug = std::getenv("ZOLP_DEBUG");
    if (debug == nullptr || *debug == '\0') av_log_set_level(AV_LOG_ERROR);
}

}  // namespace zolplay
