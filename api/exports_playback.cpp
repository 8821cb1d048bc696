// Playback, sound and snapshot calls, and ZOLP_Stop (through the handle-end helper). Each other
// call is routed through the routing frame;
// every fallback of these calls is 0.

#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "api/handle.h"
#include "api/handle_end.h"
#include "api/routing.h"
#include "platform/debug_output.h"
#include "platform/output_file.h"
#include "playsdk/media/media_decoder.h"
#include "playsdk/player/block_array_rec.h"
#include "playsdk/player/block_array_table.h"
#include "playsdk/player/compress_rec.h"
#include "playsdk/player/play_sdk.h"
#include "playsdk/support/vmt.h"

using zolp_api::Always;
using zolp_api::NoRoute;
using zolp_api::RouteCall;

ZOLP_API int ZOLP_Play(long handle, HWND window) {
    // 1 once the request has reached a back end, whatever the back end answers.
    return RouteCall<int>(
        "ZOLP_Play()\r\n", handle, Always(0),
        [window](CPlaySDK& p) {
            p.Play(window);
            return 1;
        },
        [window](MediaFilePlayer& m) {
            m.SetVideoWnd(window);
            m.Play();
            return 1;
        },
        [window](CBlockArrayRec& a) { return a.Play(window); },
        [window](CCompressRec& c) {
            c.Play(window);
            return 1;
        });
}

ZOLP_API int ZOLP_Pause(long handle, int bPause) {
    return RouteCall<int>(
        "ZOLP_Pause()\r\n", handle, Always(0), [bPause](CPlaySDK& p) { return p.Pause(bPause); },
        [bPause](MediaFilePlayer& m) {
            m.Pause(bPause);
            return 1;
        },
        [bPause](CBlockArrayRec& a) { return a.Pause(bPause); },
        [bPause](CCompressRec& c) { return c.Pause(bPause); });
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
    return RouteCall<int>(
        "ZOLP_GetPicture()\r\n", handle, Always(0),
        [path](CPlaySDK& p) {
            if (SnapshotOverInput(path, {p.GetPath()})) return 0;
            return p.GetPicture(path);
        },
        [path](MediaFilePlayer& m) {
            if (SnapshotOverInput(path, {m.GetPath()})) return 0;
            m.Snap(path);
            return 1;
        },
        [path](CBlockArrayRec& a) {
            if (SnapshotOverInput(path, zolp::array::member_paths(a.GetArray()))) return 0;
            return a.GetPicture(path);
        },
        [path](CCompressRec& c) {
            if (SnapshotOverInput(path, {c.GetPath()})) return 0;
            return c.GetPicture(path);
        });
}

ZOLP_API int ZOLP_PlaySound(long handle) {
    return RouteCall<int>(
        "ZOLP_PlaySound()\r\n", handle, Always(0), [](CPlaySDK& p) { return p.PlaySound(); },
        [](MediaFilePlayer& m) {
            m.OpenSound();
            return 1;
        },
        [](CBlockArrayRec& a) { return a.PlaySound(); }, [](CCompressRec&) { return 1; });
}

ZOLP_API int ZOLP_StopSound(long handle) {
    return RouteCall<int>(
        "ZOLP_StopSound()\r\n", handle, Always(0), [](CPlaySDK& p) { return p.StopSound(); },
        [](MediaFilePlayer& m) {
            m.CloseSound();
            return 1;
        },
        [](CBlockArrayRec& a) { return a.StopSound(); }, [](CCompressRec&) { return 1; });
}

ZOLP_API int ZOLP_SetVolume(long handle, unsigned short volume) {
    return RouteCall<int>(
        "ZOLP_SetVolume()\r\n", handle, Always(0),
        [volume](CPlaySDK& p) { return p.SetVolume(volume); },
        [volume](MediaFilePlayer& m) {
            m.SetVolume(static_cast<unsigned long>(volume));
            return 1;
        },
        [volume](CBlockArrayRec& a) { return a.SetVolume(volume); });
}

ZOLP_API int ZOLP_Refresh(long handle) {
    return RouteCall<int>(
        "ZOLP_Refresh()\r\n", handle, Always(0),
        [](CPlaySDK& p) { return p.Refresh() != 0 ? 1 : 0; }, NoRoute{},
        [](CBlockArrayRec&) { return 1; });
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
