#include "api/handle_end.h"

#include <memory>

#include "api/group_members.h"
#include "api/handle.h"
#include "playsdk/media/media_decoder.h"
#include "playsdk/player/play_sdk.h"
#include "playsdk/support/event_hub.h"
#include "playsdk/support/vmt.h"

namespace zolp_api {

namespace {

bool HasDelegate(const CPlaySDK& player) {
    return player.GetBlockArrayRec() != nullptr || player.GetCompressRec() != nullptr;
}

}  // namespace

int EndHandle(long handle, HandleEnd how) noexcept {
    const bool close = how == HandleEnd::kClose;
    bool freed = false;
    try {
        if (handle == 0) return 0;
        // Out of the registry first: from here on no other call reaches the back end, and the
        // calls already on it have ended.
        std::unique_ptr<TPlayHandle> rec = TakeHandle(handle);
        if (!rec) return 0;
        // The record is freed on every way out below (but the one that leaves it open): no group
        // may keep it, or a later record at the same address would meet the group's entry.
        auto ending = [&] {
            freed = true;
            LeaveGroups(HandleRef(handle, rec->nSerial));
        };

        if (rec->nType == kHandleMediaFile && rec->pObject != nullptr) {
            ending();
            std::unique_ptr<MediaFilePlayer> media(rec->MediaPlayer());
            rec->pObject = nullptr;
            if (close) media->CloseSound();
            media->Stop();
            if (close) media->CloseFile();
            return 1;
        }
        if (rec->nType != kHandleRecording || rec->pObject == nullptr) {
            ending();
            return close ? 1 : 0;
        }

        CPlaySDK* raw = rec->Player();
        if (HasDelegate(*raw)) {
            // No call lock: the delegates guard themselves. Stopped, closed and destroyed here,
            // its slot cleared, before its player goes.
            ending();
            std::unique_ptr<CPlaySDK> player(raw);
            rec->pObject = nullptr;
            player->DestroyDelegates();
            // Its threads have ended: no event of this handle is on its way any more.
            zolp::events::Forget(handle);
            return 1;
        }
        // No call is in progress on the player any more; the call lock is free at once.
        bool locked;
        {
            CSWSingleLock lock(raw->GetCallLock(), FALSE);
            locked = lock.Lock(INFINITE) != FALSE;
        }
        if (!locked && close) {
            RegisterHandle(rec.release());  // left open, as it was
            return 0;
        }
        ending();
        std::unique_ptr<CPlaySDK> player(raw);
        rec->pObject = nullptr;
        // Without the lock ZOLP_Stop skips the stop; the player is destroyed all the same.
        if (locked) player->Stop();
        if (close) player->CloseFile();
        // The player's threads have ended: no event of this handle is on its way any more.
        zolp::events::Forget(handle);
        return 1;
    } catch (...) {
        return freed && close ? 1 : 0;
    }
}

}  // namespace zolp_api
