// A library that passes for libswscale by its soname and symbols but reports the next major
// version: the decoder loader must refuse it by its version, not by a missing symbol.
extern "C" {

__attribute__((visibility("default"))) unsigned swscale_version(void) {
    return static_cast<unsigned>(ZOLP_SWSCALE_MAJOR + 1) << 16;
}
__attribute__((visibility("default"))) void* sws_getCachedContext(void*, int, int, int, int, int,
                                                                  int, int, void*, void*,
                                                                  const double*) {
    return nullptr;
}
__attribute__((visibility("default"))) int sws_scale(void*, const unsigned char* const*, const int*,
                                                     int, int, unsigned char* const*, const int*) {
    return -1;
}
__attribute__((visibility("default"))) void sws_freeContext(void*) {}
}
