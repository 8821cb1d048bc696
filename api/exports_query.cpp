// Query calls: times, index, picture size, recorder type, build progress and channel. Each is
// routed through the routing frame; the fallbacks are 0, except ZOLP_GetEcrType (9, no recorder
// type) and ZOLP_GetBuildIndex (0.0).
#include "ZOLPlaySDK.h"
#include "api/routing.h"
#include "playsdk/media/media_decoder.h"
#include "playsdk/player/block_array_rec.h"
#include "playsdk/player/compress_rec.h"
#include "playsdk/player/play_sdk.h"

using zolp_api::Always;
using zolp_api::NoRoute;
using zolp_api::RouteCall;

namespace {

double MediaDuration(MediaFilePlayer& m) {
    double d = 0.0;
    if (m.GetDuration(&d) == 0) d = 0.0;  // a length the player cannot give counts as 0
    return d;
}

}  // namespace

ZOLP_API unsigned long ZOLP_GetIFrames(long handle) {
    return RouteCall<unsigned long>(
        "ZOLP_GetIFrames()\r\n", handle, Always(0UL), [](CPlaySDK& p) { return p.GetIFrames(); },
        NoRoute{}, [](CBlockArrayRec&) { return 1UL; });
}

ZOLP_API unsigned long ZOLP_GetStartTime(long handle) {
    return RouteCall<unsigned long>(
        "ZOLP_GetStartTime()\r\n", handle, Always(0UL),
        [](CPlaySDK& p) { return p.GetStartTime(); },
        [](MediaFilePlayer&) { return 0UL; },  // a media file starts at time 0
        [](CBlockArrayRec& a) -> unsigned long { return a.GetStartTime(); },
        [](CCompressRec& c) -> unsigned long { return c.GetStartTime(); });
}

ZOLP_API unsigned long ZOLP_GetEndTime(long handle) {
    return RouteCall<unsigned long>(
        "ZOLP_GetEndTime()\r\n", handle, Always(0UL), [](CPlaySDK& p) { return p.GetEndTime(); },
        [](MediaFilePlayer& m) { return zolp_api::MediaSeconds(1.0, MediaDuration(m)); },
        [](CBlockArrayRec& a) -> unsigned long { return a.GetEndTime(); },
        [](CCompressRec& c) -> unsigned long { return c.GetEndTime(); });
}

ZOLP_API unsigned long ZOLP_GetCurTime(long handle) {
    // Called many times a second by viewers; it writes no trace line.
    return RouteCall<unsigned long>(
        nullptr, handle, Always(0UL), [](CPlaySDK& p) { return p.GetCurTime(); },
        [](MediaFilePlayer& m) {
            const double pos = m.GetPos();
            return zolp_api::MediaSeconds(pos, MediaDuration(m));
        },
        [](CBlockArrayRec& a) -> unsigned long { return a.GetCurTime(); },
        [](CCompressRec& c) -> unsigned long { return c.GetCurTime(); });
}

ZOLP_API unsigned long ZOLP_GetPlayedTime(long handle) {
    return RouteCall<unsigned long>(
        "ZOLP_GetPlayedTime()\r\n", handle, Always(0UL),
        [](CPlaySDK& p) { return p.GetPlayedTime(); }, NoRoute{},
        [](CBlockArrayRec& a) -> unsigned long { return a.GetPlayedTime(); });
}

ZOLP_API unsigned long ZOLP_GetFileTime(long handle) {
    return RouteCall<unsigned long>(
        "ZOLP_GetFileTime()\r\n", handle, Always(0UL), [](CPlaySDK& p) { return p.GetFileTime(); },
        NoRoute{}, [](CBlockArrayRec&) { return 0UL; });
}

ZOLP_API int ZOLP_GetFileTime(long handle, unsigned int& start, unsigned int& end) {
    return RouteCall<int>(
        "ZOLP_GetFileTime()\r\n", handle, Always(0),
        [&start, &end](CPlaySDK& p) { return p.GetFileTime(start, end); }, NoRoute{},
        [](CBlockArrayRec&) { return 0; });  // nothing written
}

ZOLP_API unsigned long ZOLP_GetCurChannel(long handle) {
    return RouteCall<unsigned long>(
        "ZOLP_GetCurChannel()\r\n", handle, Always(0UL),
        [](CPlaySDK& p) { return p.GetCurChannel(); }, NoRoute{},
        [](CBlockArrayRec& a) -> unsigned long { return a.GetCurChannel(); },
        [](CCompressRec& c) -> unsigned long { return c.GetCurChannel(); });
}

ZOLP_API unsigned long ZOLP_GetWidth(long handle) {
    return RouteCall<unsigned long>(
        "ZOLP_GetWidth()\r\n", handle, Always(0UL), [](CPlaySDK& p) { return p.GetWidth(); },
        NoRoute{}, [](CBlockArrayRec&) { return 0UL; },
        [](CCompressRec& c) -> unsigned long { return c.GetWidth(); });
}

ZOLP_API unsigned long ZOLP_GetHeight(long handle) {
    return RouteCall<unsigned long>(
        "ZOLP_GetHeight()\r\n", handle, Always(0UL), [](CPlaySDK& p) { return p.GetHeight(); },
        NoRoute{}, [](CBlockArrayRec&) { return 0UL; },
        [](CCompressRec& c) -> unsigned long { return c.GetHeight(); });
}

// 9 is the recorder type of a player that has opened nothing: it stands for no type.
ZOLP_API PLAY_ECRTYPE ZOLP_GetEcrType(long handle) {
    return RouteCall<PLAY_ECRTYPE>(
        "ZOLP_GetEcrType()\r\n", handle, Always<PLAY_ECRTYPE>(9),
        [](CPlaySDK& p) { return static_cast<PLAY_ECRTYPE>(p.GetEcrType()); }, NoRoute{},
        [](CBlockArrayRec&) { return PLAY_ECRTYPE{0}; });
}

ZOLP_API float ZOLP_GetBuildIndex(long handle) {
    return RouteCall<float>(
        "ZOLP_GetBuildIndex()\r\n", handle, Always(0.0f),
        [](CPlaySDK& p) { return p.GetBuildIndex(); }, NoRoute{},
        [](CBlockArrayRec&) { return 0.0f; });
}

ZOLP_API long ZOLP_GetChannel(long handle) {
    // Answers from the value alone; the record is not looked at.
    zolp::debug_output("ZOLP_GetChannel()\r\n");
    return handle != 0 ? 1 : 0;
}
