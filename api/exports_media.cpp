// Our own addition for media-file handles: the description of the file's streams.
#include "ZOLPlaySDK.h"
#include "api/routing.h"
#include "playsdk/player/player.h"

ZOLP_API int ZOLP_GetMediaInfo(long handle, char* buffer, int size) {
    return zolp_api::RouteCall<int>(
        "ZOLP_GetMediaInfo()\r\n", handle, zolp_api::Always(0),
        [buffer, size](Player& p) { return p.GetMediaInfo(buffer, size); });
}
