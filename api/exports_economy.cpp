// The decoding-economy extension: recordings, block files and arrays decode the pictures of a
// small window with less work when asked; media files and the compressed path have no such
// setting.
#include "ZOLPlaySDK.h"
#include "api/routing.h"
#include "playsdk/engine/video_filter_h264.h"
#include "playsdk/player/block_array_rec.h"
#include "playsdk/player/compress_rec.h"
#include "playsdk/player/play_sdk.h"

namespace {

VideoFilterH264* DecoderOf(Player& p) {
    // An array's player or a compressed player is routed to before the CPlaySDK behind it.
    if (auto* array = dynamic_cast<CBlockArrayRec*>(&p)) return &array->GetVideoFilter();
    if (dynamic_cast<CCompressRec*>(&p) != nullptr) return nullptr;
    if (auto* rec = dynamic_cast<CPlaySDK*>(&p)) return &rec->GetVideoFilter();
    return nullptr;
}

}  // namespace

ZOLP_API ZOLP_BOOL ZOLP_SetDecodeEconomy(long handle, int mode) {
    return zolp_api::RouteCall<ZOLP_BOOL>(
        "ZOLP_SetDecodeEconomy()\r\n", handle, zolp_api::Always<ZOLP_BOOL>(0), [&](Player& p) {
            if (mode != ZOLP_ECONOMY_OFF && mode != ZOLP_ECONOMY_NONREF && mode != ZOLP_ECONOMY_ALL)
                return 0;
            VideoFilterH264* filter = DecoderOf(p);
            if (filter == nullptr) return 0;
            filter->SetEconomy(mode);
            return 1;
        });
}
