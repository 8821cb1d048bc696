// The routing frame: how every call on a handle reaches its back end.
//
// RouteCall writes the call's trace line, looks the handle up (keeping the record alive until
// the call returns; a close waits for it; a value kept with its record's serial reaches that
// record only) and then, by the record's type:
// a media-file record runs the call's media-file route (or gives the no-route value); a
// recording record without object gives the no-object value; a recording player that holds a
// block-array or compressed-record delegate runs that delegate's route (the delegates guard
// themselves, so no lock is taken here); any other recording player runs the call's player
// route under the player's call lock, taken with an infinite wait. A value that names no live
// record gives the null-handle value. No exception leaves the frame: one caught on the way
// gives the no-route value.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "api/handle.h"
#include "platform/debug_output.h"
#include "playsdk/media/media_decoder.h"
#include "playsdk/player/play_sdk.h"
#include "playsdk/support/vmt.h"

namespace zolp_api {

// What a call returns where it cannot reach a back-end operation.
template <typename R>
struct Fallbacks {
    R null_handle;  // handle 0, or a value that names no live record
    R no_route;     // the back end has no route for this call (or an exception was caught)
    R no_object;    // a recording record without player
    R lock_failed;  // the player's call lock could not be taken
};

template <typename R>
constexpr Fallbacks<R> Always(R value) {
    return {value, value, value, value};
}

// Whole seconds at `fraction` of a media file `duration_ms` long, truncated toward zero; 0 when
// the product is no time (negative, not a number, beyond the 32-bit time range).
inline unsigned long MediaSeconds(double fraction, double duration_ms) {
    const double s = std::trunc(fraction * duration_ms / 1000.0);
    if (!(s >= 0.0) || s > static_cast<double>(UINT32_MAX)) return 0;
    return static_cast<unsigned long>(s);
}

// Marks a back end that has no route for a call.
struct NoRoute {};

template <typename Op>
constexpr bool kHasRoute = !std::is_same_v<std::decay_t<Op>, NoRoute>;

// Runs one call through the frame. `trace` may be null for the calls that write no trace line.
// Each route is a callable taking the back end by reference and returning the call's value:
// player(CPlaySDK&), media(MediaFilePlayer&), array(CBlockArrayRec&), compress(CCompressRec&).
template <typename R, typename PlayerOp, typename MediaOp = NoRoute, typename ArrayOp = NoRoute,
          typename CompressOp = NoRoute>
R RouteCall(const char* trace, HandleRef handle, const Fallbacks<R>& fb, PlayerOp&& player,
            MediaOp&& media = NoRoute{}, ArrayOp&& array = NoRoute{},
            CompressOp&& compress = NoRoute{}) noexcept {
    try {
        if (trace != nullptr) zolp::debug_output(trace);
        if (handle.value == 0) return fb.null_handle;
        // Holds the record and its back end for the whole call; a close waits for it.
        HandleCall call(handle);
        TPlayHandle* rec = call.get();
        if (rec == nullptr) return fb.null_handle;

        if (rec->nType == kHandleMediaFile) {
            if constexpr (kHasRoute<MediaOp>) {
                if (rec->pObject != nullptr) return media(*rec->MediaPlayer());
            }
            return fb.no_route;
        }
        if (rec->nType != kHandleRecording) return fb.no_route;
        if (rec->pObject == nullptr) return fb.no_object;

        CPlaySDK& sdk = *rec->Player();
        if (CBlockArrayRec* arr = sdk.GetBlockArrayRec()) {
            if constexpr (kHasRoute<ArrayOp>) return array(*arr);
            (void)arr;
            return fb.no_route;
        }
        if (CCompressRec* cmp = sdk.GetCompressRec()) {
            if constexpr (kHasRoute<CompressOp>) return compress(*cmp);
            (void)cmp;
            return fb.no_route;
        }

        CSWSingleLock lock(sdk.GetCallLock(), FALSE);
        if (!lock.Lock(INFINITE)) return fb.lock_failed;
        R result = player(sdk);
        return result;  // the single lock releases the call lock on the way out
    } catch (...) {
        return fb.no_route;
    }
}

}  // namespace zolp_api
