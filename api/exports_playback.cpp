// Playback, sound and snapshot calls, and ZOLP_Stop (through the handle-end helper). Each other
// call is routed through the routing frame;
// every fallback of these calls is 0.

#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "api/handle_end.h"
#include "api/routing.h"
#include "platform/debug_output.h"
#include "platform/output_file.h"
#include "playsdk/player/player.h"

using zolp_api::Always;
using zolp_api::RouteCall;

ZOLP_API int ZOLP_Play(long handle, ZOLP_HWND window) {
    // 1 once the request has reached a back end, whatever the back end answers.
    return RouteCall<int>("ZOLP_Play()\r\n", handle, Always(0),
                          [window](Player& p) { return p.Start(window); });
}

ZOLP_API int ZOLP_Pause(long handle, int bPause) {
    return RouteCall<int>("ZOLP_Pause()\r\n", handle, Always(0),
                          [bPause](Player& p) { return p.Pause(bPause); });
}

namespace {

// True, with a trace line, when the snapshot's `path` is one of the files the handle plays
// (by name, link or hard link): a snapshot never replaces what it shows.
bool SnapshotOverInput(const char* path, const std::vector<std::string>& played) {
    std::string error;
    if (path == nullptr || !zolp::refuse_one_of(path, played, &error)) return false;
    zolp::debug_printf("snapshot: %s not written: %s\r\n", path, error.c_str());
    return true;
}

}  // namespace

// A path that is one of the handle's files answers 0 and writes nothing; every other answer is
// the back end's.
ZOLP_API int ZOLP_GetPicture(long handle, const char* path) {
    return RouteCall<int>("ZOLP_GetPicture()\r\n", handle, Always(0), [path](Player& p) {
        if (SnapshotOverInput(path, p.PlayedPaths())) return 0;
        return p.GetPicture(path);
    });
}

ZOLP_API int ZOLP_PlaySound(long handle) {
    return RouteCall<int>("ZOLP_PlaySound()\r\n", handle, Always(0),
                          [](Player& p) { return p.PlaySound(); });
}

ZOLP_API int ZOLP_StopSound(long handle) {
    return RouteCall<int>("ZOLP_StopSound()\r\n", handle, Always(0),
                          [](Player& p) { return p.StopSound(); });
}

ZOLP_API int ZOLP_SetVolume(long handle, unsigned short volume) {
    return RouteCall<int>("ZOLP_SetVolume()\r\n", handle, Always(0),
                          [volume](Player& p) { return p.SetVolume(volume); });
}

ZOLP_API int ZOLP_Refresh(long handle) {
    return RouteCall<int>("ZOLP_Refresh()\r\n", handle, Always(0),
                          [](Player& p) { return p.Refresh() != 0 ? 1 : 0; });
}

ZOLP_API int ZOLP_OneByOneBack(long /*handle*/) {
    // Stepping backwards exists on no back end.
    zolp::debug_output("ZOLP_OneByOneBack()\r\n");
    return 0;
}

ZOLP_API int ZOLP_Stop(long handle) {
    try {
        zolp::debug_output("ZOLP_Stop()\r\n");
    } catch (...) {
        return 0;
    }
    return zolp_api::EndHandle(handle, zolp_api::HandleEnd::kStop);
}
