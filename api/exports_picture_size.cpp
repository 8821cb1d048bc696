// The picture-size extension: the size of the picture on show, for every kind of handle. Block
// files do not store it, so ZOLP_GetWidth and ZOLP_GetHeight answer 0 for them; this call asks
// the player's decoder-renderer for the size its last picture was decoded at.
#include <cstdio>
#include <string>

#include "ZOLPlaySDK.h"
#include "api/routing.h"
#include "playsdk/engine/compress_filter.h"
#include "playsdk/engine/video_filter_h264.h"
#include "playsdk/player/block_array_rec.h"
#include "playsdk/player/compress_rec.h"
#include "playsdk/player/play_sdk.h"

namespace {

bool PictureSize(Player& p, int* width, int* height) {
    if (auto* rec = dynamic_cast<CPlaySDK*>(&p))
        return rec->GetVideoFilter().ShownPictureSize(width, height);
    if (auto* array = dynamic_cast<CBlockArrayRec*>(&p))
        return array->GetVideoFilter().ShownPictureSize(width, height);
    if (auto* compressed = dynamic_cast<CCompressRec*>(&p))
        return compressed->GetFilter().ShownPictureSize(width, height);
    // A media file: its video stream's size, the first line of its description.
    const int need = p.GetMediaInfo(nullptr, 0);
    if (need <= 0) return false;
    std::string text(static_cast<size_t>(need), '\0');
    if (p.GetMediaInfo(text.data(), need) <= 0) return false;
    return std::sscanf(text.c_str(), "picture %dx%d", width, height) == 2 && *width > 0 &&
           *height > 0;
}

}  // namespace

ZOLP_API ZOLP_BOOL ZOLP_GetPictureSize(long handle, int* width, int* height) {
    return zolp_api::RouteCall<ZOLP_BOOL>("ZOLP_GetPictureSize()\r\n", handle,
                                          zolp_api::Always<ZOLP_BOOL>(0), [&](Player& p) {
                                              int w = 0, h = 0;
                                              if (!PictureSize(p, &w, &h)) return 0;
                                              if (width != nullptr) *width = w;
                                              if (height != nullptr) *height = h;
                                              return 1;
                                          });
}
