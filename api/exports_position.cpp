// Positioning, speed, stepping and clip export calls, routed through the routing frame.
#include "ZOLPlaySDK.h"
#include "api/last_error.h"
#include "api/routing.h"
#include "playsdk/player/player.h"

using zolp_api::Always;
using zolp_api::Fallbacks;
using zolp_api::RouteCall;

ZOLP_API int ZOLP_SetPlayIFrames(long handle, unsigned long frame) {
    // An unsigned long has 64 bits on 64-bit Linux and the cast keeps the low 32, so a frame of
    // 4294967296 reaches the player as 0.
    const uint32_t n = static_cast<uint32_t>(frame);
    return RouteCall<int>("ZOLP_SetPlayIFrames()\r\n", handle, Always(0),
                          [n](Player& p) { return p.SetPlayIFrames(n); });
}

ZOLP_API unsigned long ZOLP_GetPlayIFrames(long handle) {
    return RouteCall<unsigned long>("ZOLP_GetPlayIFrames()\r\n", handle, Always(0ul),
                                    [](Player& p) -> unsigned long { return p.GetPlayIFrames(); });
}

ZOLP_API int ZOLP_SetPlayTime(long handle, unsigned long seconds) {
    const uint32_t t = static_cast<uint32_t>(seconds);
    return RouteCall<int>("ZOLP_SetPlayTime()\r\n", handle, Always(0),
                          [t](Player& p) { return p.SetPlayTime(t); });
}

ZOLP_API int ZOLP_Fast(long handle) {
    // The four fallbacks are not alike: here the last three are -1, while ZOLP_Slow and
    // ZOLP_GetPlaySpeed have -1 in the last place alone. Swapping the lists would change what a
    // host gets when no player answers.
    return RouteCall<int>("ZOLP_Fast()\r\n", handle, Fallbacks<int>{0, -1, -1, -1},
                          [](Player& p) { return p.Fast(); });
}

ZOLP_API int ZOLP_Slow(long handle) {
    return RouteCall<int>("ZOLP_Slow()\r\n", handle, Fallbacks<int>{0, 0, 0, -1},
                          [](Player& p) { return p.Slow(); });
}

ZOLP_API int ZOLP_GetPlaySpeed(long handle) {
    return RouteCall<int>("ZOLP_GetPlaySpeed()\r\n", handle, Fallbacks<int>{0, 0, 0, -1},
                          [](Player& p) { return p.GetPlaySpeed(); });
}

ZOLP_API int ZOLP_OneByOne(long handle) {
    return RouteCall<int>("ZOLP_OneByOne()\r\n", handle, Always(0),
                          [](Player& p) { return p.OneByOne(); });
}

ZOLP_API int ZOLP_ClipFile(long handle, const char* path, COleDateTime* begin, COleDateTime* end) {
    const int written =
        RouteCall<int>("ZOLP_ClipFile()\r\n", handle, Always(0),
                       [path, begin, end](Player& p) { return p.ClipFile(path, begin, end); });
    // Runs after the routed call has returned, because on a failure NoteClip routes to the handle
    // again for its files and then opens the output path itself. It changes the thread's last
    // error but not the answer, which stays the player's own.
    zolp_api::NoteClip(handle, path, begin, end, written != 0);
    return written;
}
