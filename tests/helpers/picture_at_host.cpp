// zolp_picture_at_host FILE MS WIDTH HEIGHT OUT: the library's own picture of block file FILE at
// MS (ms since 1970 on the file's clock, as ZOLP_SetPlayTimeMs takes it), drawn into a memory
// surface of WIDTH x HEIGHT, written to OUT as top-down 24-bit BGR rows. Prints the time of the
// picture shown; exit status 0 when written, 1 when not.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "ZOLPlaySDK.h"

namespace {

// Waits (at most 30 s) until `done` holds.
template <typename Done>
bool wait_until(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int fail(const char* why) {
    std::fprintf(stderr, "zolp_picture_at_host: %s\n", why);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return fail("usage: zolp_picture_at_host FILE MS WIDTH HEIGHT OUT");
    const long long ms = std::atoll(argv[2]);
    const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    long handle = 0;
    if (ZOLP_OpenBlockFile(argv[1], handle, 0, nullptr, nullptr) == 0)
        return fail("the block file does not open");
    ZOLP_HWND surface = ZOLP_CreateMemorySurface(width, height);
    if (surface == nullptr) return fail("no surface of that size");
    int rc = 1;
    if (ZOLP_Play(handle, surface) == 0) {
        rc = fail("it does not play");
    } else if (!wait_until([&] { return ZOLP_GetPlayTimeMs(handle) >= 0; })) {
        rc = fail("no first picture");
    } else {
        ZOLP_Pause(handle, 1);
        const long drawn = ZOLP_GetMemorySurfaceDrawCount(surface);
        // The picture at or just before `ms` (a frame interval of at most 200 ms), drawn.
        if (ZOLP_SetPlayTimeMs(handle, ms) == 0) {
            rc = fail("the time lies outside the file");
        } else if (!wait_until([&] {
                       const long long shown = ZOLP_GetPlayTimeMs(handle);
                       return shown <= ms && shown > ms - 200 &&
                              ZOLP_GetMemorySurfaceDrawCount(surface) > drawn;
                   })) {
            rc = fail("the picture sought was not shown");
        } else {
            std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
            const int size = static_cast<int>(pixels.size());
            FILE* out = std::fopen(argv[5], "wb");
            if (ZOLP_ReadMemorySurface(surface, pixels.data(), size, nullptr, nullptr) != size ||
                out == nullptr ||
                std::fwrite(pixels.data(), 1, pixels.size(), out) != pixels.size())
                rc = fail("the picture was not written");
            else
                rc = 0;
            if (out != nullptr && std::fclose(out) != 0) rc = fail("the picture was not written");
            if (rc == 0) std::printf("%lld\n", ZOLP_GetPlayTimeMs(handle));
        }
    }
    ZOLP_CloseFile(handle);
    ZOLP_DestroyMemorySurface(surface);
    return rc;
}
