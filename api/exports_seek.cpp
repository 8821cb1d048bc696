// Extension calls on recordings and block files: showing the picture for a time in ms, and
// stepping back one picture. Other handles have no route (0, or -1 for the time).
#include "ZOLPlaySDK.h"
#include "api/routing.h"
#include "playsdk/player/play_sdk.h"

using zolp_api::Always;
using zolp_api::RouteCall;

ZOLP_API ZOLP_BOOL ZOLP_SetPlayTimeMs(long handle, long long ms) {
    return RouteCall<ZOLP_BOOL>("ZOLP_SetPlayTimeMs()\r\n", handle, Always(0),
                                [ms](CPlaySDK& p) { return p.SetPlayTimeMs(ms); });
}

ZOLP_API long long ZOLP_GetPlayTimeMs(long handle) {
    return RouteCall<long long>(nullptr, handle, Always(-1LL),
                                [](CPlaySDK& p) -> long long { return p.GetPlayTimeMs(); });
}

ZOLP_API ZOLP_BOOL ZOLP_StepBack(long handle) {
    return RouteCall<ZOLP_BOOL>("ZOLP_StepBack()\r\n", handle, Always(0),
                                [](CPlaySDK& p) { return p.StepBack(); });
}
