// Arrays of block files: ZOLP_OpenBlockFileArray, and ZOLP_GetPosition, the position report.
//
// The open takes no lock: the record and its player are reachable by nobody until the record is
// registered, the last step of the open.
#include <memory>
#include <new>

#include "ZOLPlaySDK.h"
#include "api/handle.h"
#include "api/routing.h"
#include "platform/debug_output.h"
#include "playsdk/player/block_array_rec.h"

using zolp_api::Always;
using zolp_api::RouteCall;

ZOLP_API int ZOLP_OpenBlockFileArray(void* pArray, long& handle, PlayCallBack callback,
                                     void* user) {
    try {
        zolp::debug_output("ZOLP_OpenBlockFileArray()\r\n");
        if (pArray == nullptr) return 0;
        const TBlockFileArray& array = *static_cast<const TBlockFileArray*>(pArray);
        std::unique_ptr<TPlayHandle> rec(new (std::nothrow) TPlayHandle);
        if (!rec) return 0;
        const long value = zolp_api::HandleValue(rec.get());
        std::unique_ptr<CBlockArrayRec> player(new (std::nothrow) CBlockArrayRec);
        if (!player) return 0;
        player->LoadArray(array);
        player->SetPlayCallBack(callback, user, value);
        rec->player = std::move(player);
        handle = value;
        zolp_api::RegisterHandle(rec.release());
        return 1;
    } catch (...) {
        // Whatever was made has been released by its owner on the way out.
        return 0;
    }
}

ZOLP_API int ZOLP_GetPosition(long handle, char* out) {
    // Only an array reads position tracks; a recording or block-file player answers 1 and a
    // compressed-record handle too, both with nothing written; a media file answers 0.
    return RouteCall<int>("ZOLP_GetPosition()\r\n", handle, Always(0),
                          [out](Player& p) { return p.GetPosition(out); });
}
