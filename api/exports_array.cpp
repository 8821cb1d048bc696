// Arrays of block files: ZOLP_OpenBlockFileArray, and ZOLP_GetPosition, the position report.
//
// The open takes no lock: the record, the player and its block-array delegate are reachable by
// nobody until the record is registered, the last step of the open.
#include <memory>
#include <new>

#include "ZOLPlaySDK.h"
#include "api/handle.h"
#include "api/routing.h"
#include "platform/debug_output.h"
#include "playsdk/player/block_array_rec.h"
#include "playsdk/player/play_sdk.h"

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
        std::unique_ptr<CBlockArrayRec> player_array(new (std::nothrow) CBlockArrayRec);
        if (!player_array) return 0;
        player_array->LoadArray(array);
        player_array->SetPlayCallBack(callback, user, value);
        std::unique_ptr<CPlaySDK> player(new (std::nothrow) CPlaySDK);
        if (!player) return 0;
        player->SetPlayCallBack(callback, user, value);
        player->SetBlockArrayRec(player_array.release());
        rec->pObject = player.release();
        rec->nType = kHandleRecording;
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
    return RouteCall<int>(
        "ZOLP_GetPosition()\r\n", handle, Always(0), [](CPlaySDK&) { return 1; },
        [](MediaFilePlayer&) { return 0; }, [out](CBlockArrayRec& a) { return a.GetPosition(out); },
        [](CCompressRec&) { return 1; });
}
