// Extension calls on recordings, block files and arrays: showing the picture for a time in ms,
// and stepping back one picture (recordings and block files). A media file answers the time of
// its picture on show, from its start. Other handles have no route (0, or -1 for the time).
#include "ZOLPlaySDK.h"
#include "api/routing.h"
#include "playsdk/player/player.h"

using zolp_api::Always;
using zolp_api::RouteCall;

ZOLP_API ZOLP_BOOL ZOLP_SetPlayTimeMs(long handle, long long ms) {
    return RouteCall<ZOLP_BOOL>("ZOLP_SetPlayTimeMs()\r\n", handle, Always(0),
                                [ms](Player& p) { return p.SetPlayTimeMs(ms); });
}

ZOLP_API long long ZOLP_GetPlayTimeMs(long handle) {
    return RouteCall<long long>(nullptr, handle, Always(-1LL),
                                [](Player& p) -> long long { return p.GetPlayTimeMs(); });
}

ZOLP_API ZOLP_BOOL ZOLP_StepBack(long handle) {
    return RouteCall<ZOLP_BOOL>("ZOLP_StepBack()\r\n", handle, Always(0),
                                [](Player& p) { return p.StepBack(); });
}
