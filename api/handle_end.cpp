#include "api/handle_end.h"

#include <memory>

#include "api/group_members.h"
#include "api/handle.h"
#include "playsdk/player/player.h"
#include "playsdk/support/event_hub.h"
#include "playsdk/support/vmt.h"

namespace zolp_api {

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
        if (rec->player == nullptr) {
            ending();
            return close ? 1 : 0;
        }
        // No call is in progress on the player any more; its call lock, where it has one, is
        // free at once. The players without guard themselves.
        bool locked = true;
        if (CSWCriticalSection* call_lock = rec->player->CallLock()) {
            CSWSingleLock lock(call_lock);
            locked = lock.Lock() != 0;
        }
        if (!locked && close) {
            RegisterHandle(rec.release());  // left open, as it was
            return 0;
        }
        ending();
        std::unique_ptr<Player> player = std::move(rec->player);
        // Without the lock ZOLP_Stop skips the stop; the player is destroyed all the same.
        if (locked) player->End(close);
        // The player's threads have ended: no event of this handle is on its way any more.
        zolp::events::Forget(handle);
        return 1;
    } catch (...) {
        return freed && close ? 1 : 0;
    }
}

}  // namespace zolp_api
