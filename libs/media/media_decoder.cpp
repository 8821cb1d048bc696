/*
 * Checks whether the FFmpeg libraries are present in a directory and keeps the small state of the
 * media-file player. load records the directory and tests each library file for read access
 * without opening it; init, uninit and unload only write a trace line and set a flag, whatever the
 * other flag says. In the player, the window and the scale are plain stored values.
 */
#include "libs/media/media_decoder.h"

#include <unistd.h>

#include <string>

#include "platform/debug_output.h"

namespace {

// Two steps are needed because # does not expand its argument: ZOLP_STR expands the version macro
// first, so a major of 58 would become "58" and join the text before it as libavutil.so.58.
#define ZOLP_STR2(x) #x
#define ZOLP_STR(x) ZOLP_STR2(x)

// The libraries a media file needs, by the sonames of the FFmpeg we are built against.
const char* const kLibraries[] = {
    "libavutil.so." ZOLP_STR(ZOLP_AVUTIL_MAJOR),
    "libavcodec.so." ZOLP_STR(ZOLP_AVCODEC_MAJOR),
    "libavformat.so." ZOLP_STR(ZOLP_AVFORMAT_MAJOR),
    "libswscale.so." ZOLP_STR(ZOLP_SWSCALE_MAJOR),
};

}  // namespace

MediaDecoderLoader::MediaDecoderLoader() = default;
MediaDecoderLoader::~MediaDecoderLoader() = default;

bool MediaDecoderLoader::load(const char* directory) {
    m_strDir = directory != nullptr ? directory : "";
    zolp::debug_printf("MediaDecoderLoader::load(%s)\r\n", m_strDir.c_str());
    // A null or empty directory fails here, and the loop can only lower the flag, so files found
    // under "/" cannot turn it true.
    m_bLoaded = !m_strDir.empty();
    for (const char* lib : kLibraries) {
        std::string path = m_strDir + "/" + lib;
        if (access(path.c_str(), R_OK) != 0) m_bLoaded = false;
    }
    return m_bLoaded;
}

void MediaDecoderLoader::init() {
    zolp::debug_output("MediaDecoderLoader::init\r\n");
    m_bInit = true;
}

void MediaDecoderLoader::uninit() {
    zolp::debug_output("MediaDecoderLoader::uninit\r\n");
    m_bInit = false;
}

// The directory is kept, so Directory() still answers after unloading.
void MediaDecoderLoader::unload() {
    zolp::debug_output("MediaDecoderLoader::unload\r\n");
    m_bLoaded = false;
}

// The player itself arrives with the media-file player library; until then no file opens.
MediaFilePlayer::MediaFilePlayer() = default;
MediaFilePlayer::~MediaFilePlayer() = default;
int MediaFilePlayer::OpenFile(const char*) {
    return 0;
}
void MediaFilePlayer::CloseFile() {
    m_bOpen = false;
}
int MediaFilePlayer::SetVideoWnd(HWND hWnd) {
    m_hWnd = hWnd;
    return 1;
}
int MediaFilePlayer::Play() {
    return 0;
}
int MediaFilePlayer::Pause(int) {
    return 0;
}
int MediaFilePlayer::Stop() {
    return 0;
}
double MediaFilePlayer::GetScale() {
    return m_dScale;
}
int MediaFilePlayer::SetScale(double scale) {
    m_dScale = scale;
    return 1;
}
int MediaFilePlayer::GetDuration(double* milliseconds) {
    if (milliseconds) *milliseconds = 0;
    return 0;
}
double MediaFilePlayer::GetPos() {
    return 0;
}
int MediaFilePlayer::SetPos(double) {
    return 0;
}
int MediaFilePlayer::Snap(const char*) {
    return 0;
}
int MediaFilePlayer::OpenSound() {
    return 0;
}
int MediaFilePlayer::CloseSound() {
    return 0;
}
int MediaFilePlayer::SetVolume(unsigned long) {
    return 0;
}
