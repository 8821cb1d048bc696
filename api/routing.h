// The routing frame: how every call on a handle reaches its back end.
//
// RouteCall writes the call's trace line, looks the handle up (keeping the record alive until
// the call returns; a close waits for it; a value kept with its record's serial reaches that
// record only), takes the player's call lock where it has one (with an infinite wait; the
// players without guard themselves) and makes the call on the player. A value that names no
// live record gives the null-handle value. No exception leaves the frame: one caught on the way
// gives the no-route value.
#pragma once

#include <cstdint>

#include "api/handle.h"
#include "platform/debug_output.h"
#include "playsdk/player/player.h"
#include "playsdk/support/vmt.h"

namespace zolp_api {

// What a call returns where it cannot reach a back-end operation.
template <typename R>
struct Fallbacks {
    R null_handle;  // handle 0, or a value that names no live record
    R no_route;     // an exception was caught on the way (the players' defaults give the rest)
    R no_object;    // a record without player
    R lock_failed;  // the player's call lock could not be taken
};

template <typename R>
constexpr Fallbacks<R> Always(R value) {
    return {value, value, value, value};
}

// Runs one call through the frame. `trace` may be null for the calls that write no trace line.
// `call` takes the player by reference and returns the call's value.
template <typename R, typename Call>
R RouteCall(const char* trace, HandleRef handle, const Fallbacks<R>& fb, Call&& call) noexcept {
    try {
        if (trace != nullptr) zolp::debug_output(trace);
        if (handle.value == 0) return fb.null_handle;
        // Holds the record and its back end for the whole call; a close waits for it.
        HandleCall record(handle);
        TPlayHandle* rec = record.get();
        if (rec == nullptr) return fb.null_handle;
        Player* player = rec->player.get();
        if (player == nullptr) return fb.no_object;
        CSWCriticalSection* call_lock = player->CallLock();
        if (call_lock == nullptr) return call(*player);
        CSWSingleLock lock(call_lock);
        if (!lock.Lock()) return fb.lock_failed;
        R result = call(*player);
        return result;  // the single lock releases the call lock on the way out
    } catch (...) {
        return fb.no_route;
    }
}

}  // namespace zolp_api
