// The events and log extension: ZOLP_SetEventCallBack and ZOLP_SetLogCallBack.
//
// Neither takes a player's call lock: the registrations live in the event hub and the trace
// channel, which guard themselves, so a callback running on a player's thread never waits for
// a caller that is changing it.
#include "ZOLPlaySDK.h"
#include "api/handle.h"
#include "platform/debug_output.h"
#include "playsdk/player/player.h"
#include "playsdk/support/event_hub.h"

namespace {

// The players that report events: a recording or block file, and a block file on the
// compressed path (its pictures shown). Arrays and media files report none.
bool ReportsEvents(const TPlayHandle* rec) {
    return rec != nullptr && rec->player != nullptr && rec->player->ReportsEvents();
}

}  // namespace

ZOLP_API ZOLP_BOOL ZOLP_SetEventCallBack(long handle, ZOLP_EventCallBack callback, void* user) {
    try {
        zolp::debug_output("ZOLP_SetEventCallBack()\r\n");
        if (handle == 0) return 0;
        // Held for the call: the handle's end, which removes the registration, waits for it.
        zolp_api::HandleCall call(handle);
        if (!ReportsEvents(call.get())) return 0;
        zolp::events::Set(handle, callback, user);
        return 1;
    } catch (...) {
        return 0;
    }
}

ZOLP_API void ZOLP_SetLogCallBack(ZOLP_LogCallBack callback, void* user) {
    try {
        zolp::set_log_hook(callback, user);
    } catch (...) {
    }
}
