// Positioning, speed, stepping and clip export calls, routed through the routing frame.
#include <thread>

#include "ZOLPlaySDK.h"
#include "api/routing.h"
#include "playsdk/media/media_decoder.h"
#include "playsdk/player/block_array_rec.h"
#include "playsdk/player/compress_rec.h"
#include "playsdk/player/play_sdk.h"

using zolp_api::Always;
using zolp_api::Fallbacks;
using zolp_api::NoRoute;
using zolp_api::RouteCall;

namespace {

// The speed level of a media file's rate factor: 1/8..8 as -3..3, anything else 0.
int MediaSpeedLevel(double scale) {
    switch (static_cast<int>(scale * 100)) {
        case 12:
            return -3;
        case 25:
            return -2;
        case 50:
            return -1;
        case 100:
            return 0;
        case 200:
            return 1;
        case 400:
            return 2;
        case 800:
            return 3;
        default:
            return 0;
    }
}

}  // namespace

ZOLP_API int ZOLP_SetPlayIFrames(long handle, unsigned long frame) {
    const uint32_t n = static_cast<uint32_t>(frame);
    return RouteCall<int>(
        "ZOLP_SetPlayIFrames()\r\n", handle, Always(0),
        [n](CPlaySDK& p) { return p.SetPlayIFrames(n); }, NoRoute{},
        [](CBlockArrayRec&) { return 1; }, [n](CCompressRec& c) { return c.SetPlayIFrames(n); });
}

ZOLP_API unsigned long ZOLP_GetPlayIFrames(long handle) {
    return RouteCall<unsigned long>(
        "ZOLP_GetPlayIFrames()\r\n", handle, Always(0ul),
        [](CPlaySDK& p) -> unsigned long { return p.GetPlayIFrames(); }, NoRoute{},
        [](CBlockArrayRec&) { return 1UL; });
}

ZOLP_API int ZOLP_SetPlayTime(long handle, unsigned long seconds) {
    return RouteCall<int>(
        "ZOLP_SetPlayTime()\r\n", handle, Always(0),
        [seconds](CPlaySDK& p) { return p.SetPlayTime(static_cast<uint32_t>(seconds)); },
        [seconds](MediaFilePlayer& m) {
            double duration = 0.0001;
            m.GetDuration(&duration);
            // In 64 bits: a 32-bit product would wrap past 4294967 s and go to some other
            // place in the file; a time past the end now gives a fraction SetPos refuses.
            const uint64_t ms = static_cast<uint64_t>(static_cast<uint32_t>(seconds)) * 1000u;
            return m.SetPos(static_cast<double>(ms) / duration);
        },
        [seconds](CBlockArrayRec& a) { return a.SetPlayTime(static_cast<uint32_t>(seconds)); },
        [seconds](CCompressRec& c) { return c.SetPlayTime(static_cast<uint32_t>(seconds)); });
}

ZOLP_API int ZOLP_Fast(long handle) {
    return RouteCall<int>(
        "ZOLP_Fast()\r\n", handle, Fallbacks<int>{0, -1, -1, -1},
        [](CPlaySDK& p) { return p.Fast(); },
        [](MediaFilePlayer& m) {
            double scale = m.GetScale() * 2;
            if (scale > 8.0) scale = 1.0;
            m.SetScale(scale);
            return MediaSpeedLevel(scale);
        },
        [](CBlockArrayRec& a) { return a.Fast(); }, [](CCompressRec&) { return 0; });
}

ZOLP_API int ZOLP_Slow(long handle) {
    return RouteCall<int>(
        "ZOLP_Slow()\r\n", handle, Fallbacks<int>{0, 0, 0, -1},
        [](CPlaySDK& p) { return p.Slow(); },
        [](MediaFilePlayer& m) {
            double scale = m.GetScale() / 2;
            if (scale < 0.125) scale = 1.0;
            m.SetScale(scale);
            return MediaSpeedLevel(scale);
        },
        [](CBlockArrayRec& a) { return a.Slow(); });
}

ZOLP_API int ZOLP_GetPlaySpeed(long handle) {
    return RouteCall<int>(
        "ZOLP_GetPlaySpeed()\r\n", handle, Fallbacks<int>{0, 0, 0, -1},
        [](CPlaySDK& p) { return p.GetPlaySpeed(); },
        [](MediaFilePlayer& m) { return MediaSpeedLevel(m.GetScale()); },
        [](CBlockArrayRec& a) { return a.GetPlaySpeed(); });
}

ZOLP_API int ZOLP_OneByOne(long handle) {
    return RouteCall<int>(
        "ZOLP_OneByOne()\r\n", handle, Always(0), [](CPlaySDK& p) { return p.OneByOne(); },
        [](MediaFilePlayer& m) {
            // The media file runs for 40 ms and stops again.
            m.Pause(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            m.Pause(1);
            return 1;
        },
        [](CBlockArrayRec& a) { return a.OneByOne(); });
}

ZOLP_API int ZOLP_ClipFile(long handle, const char* path, COleDateTime* begin, COleDateTime* end) {
    return RouteCall<int>(
        "ZOLP_ClipFile()\r\n", handle, Always(0),
        [path, begin, end](CPlaySDK& p) { return p.ClipFile(path, begin, end); }, NoRoute{},
        [path, begin, end](CBlockArrayRec& a) { return a.ClipFile(path, begin, end); },
        [](CCompressRec&) { return 0; });
}
