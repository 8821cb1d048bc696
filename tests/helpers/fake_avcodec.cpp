// A library that passes for the system's libavcodec by its soname but reports the next major
// version: found first on the library search path, it leaves the system route of the decoder
// loader without a usable set, as on a machine without FFmpeg.
extern "C" {

__attribute__((visibility("default"))) unsigned avcodec_version(void) {
    return static_cast<unsigned>(ZOLP_AVCODEC_MAJOR + 1) << 16;
}
}
