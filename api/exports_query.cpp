// Query calls: times, index, picture size, recorder type, build progress and channel. Each is
// routed through the routing frame; the fallbacks are 0, except ZOLP_GetEcrType (9, no recorder
// type) and ZOLP_GetBuildIndex (0.0).
#include "ZOLPlaySDK.h"
#include "api/routing.h"
#include "platform/debug_output.h"
#include "playsdk/player/player.h"

using zolp_api::Always;
using zolp_api::RouteCall;

ZOLP_API unsigned long ZOLP_GetIFrames(long handle) {
    return RouteCall<unsigned long>("ZOLP_GetIFrames()\r\n", handle, Always(0UL),
                                    [](Player& p) -> unsigned long { return p.GetIFrames(); });
}

ZOLP_API unsigned long ZOLP_GetStartTime(long handle) {
    return RouteCall<unsigned long>("ZOLP_GetStartTime()\r\n", handle, Always(0UL),
                                    [](Player& p) -> unsigned long { return p.GetStartTime(); });
}

ZOLP_API unsigned long ZOLP_GetEndTime(long handle) {
    return RouteCall<unsigned long>("ZOLP_GetEndTime()\r\n", handle, Always(0UL),
                                    [](Player& p) -> unsigned long { return p.GetEndTime(); });
}

ZOLP_API unsigned long ZOLP_GetCurTime(long handle) {
    // Called many times a second by viewers; it writes no trace line.
    return RouteCall<unsigned long>(nullptr, handle, Always(0UL),
                                    [](Player& p) -> unsigned long { return p.GetCurTime(); });
}

ZOLP_API unsigned long ZOLP_GetPlayedTime(long handle) {
    return RouteCall<unsigned long>("ZOLP_GetPlayedTime()\r\n", handle, Always(0UL),
                                    [](Player& p) -> unsigned long { return p.GetPlayedTime(); });
}

ZOLP_API unsigned long ZOLP_GetFileTime(long handle) {
    return RouteCall<unsigned long>("ZOLP_GetFileTime()\r\n", handle, Always(0UL),
                                    [](Player& p) -> unsigned long { return p.GetFileTime(); });
}

ZOLP_API int ZOLP_GetFileTime(long handle, unsigned int& start, unsigned int& end) {
    return RouteCall<int>("ZOLP_GetFileTime()\r\n", handle, Always(0),
                          [&start, &end](Player& p) { return p.GetFileTime(start, end); });
}

ZOLP_API unsigned long ZOLP_GetCurChannel(long handle) {
    return RouteCall<unsigned long>("ZOLP_GetCurChannel()\r\n", handle, Always(0UL),
                                    [](Player& p) -> unsigned long { return p.GetCurChannel(); });
}

ZOLP_API unsigned long ZOLP_GetWidth(long handle) {
    return RouteCall<unsigned long>("ZOLP_GetWidth()\r\n", handle, Always(0UL),
                                    [](Player& p) -> unsigned long { return p.GetWidth(); });
}

ZOLP_API unsigned long ZOLP_GetHeight(long handle) {
    return RouteCall<unsigned long>("ZOLP_GetHeight()\r\n", handle, Always(0UL),
                                    [](Player& p) -> unsigned long { return p.GetHeight(); });
}

// 9 is the recorder type of a player that has opened nothing: it stands for no type.
ZOLP_API PLAY_ECRTYPE ZOLP_GetEcrType(long handle) {
    return RouteCall<PLAY_ECRTYPE>(
        "ZOLP_GetEcrType()\r\n", handle, Always<PLAY_ECRTYPE>(9),
        [](Player& p) { return static_cast<PLAY_ECRTYPE>(p.GetEcrType()); });
}

ZOLP_API float ZOLP_GetBuildIndex(long handle) {
    return RouteCall<float>("ZOLP_GetBuildIndex()\r\n", handle, Always(0.0f),
                            [](Player& p) { return p.GetBuildIndex(); });
}

ZOLP_API long ZOLP_GetChannel(long handle) {
    // Answers from the value alone; the record is not looked at.
    zolp::debug_output("ZOLP_GetChannel()\r\n");
    return handle != 0 ? 1 : 0;
}
