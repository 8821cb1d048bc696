// The players' events (end of stream, errors, finished seeks) on their way to the callbacks
// that hosts register per handle with ZOLP_SetEventCallBack.
//
// Players call Emit from their own threads (read thread, video thread) or from a caller's
// thread (Play); the callback runs on that thread. The hub's table lock is never held while a
// callback runs: each registration has a lock of its own, held around its calls, so Set and
// Forget return only once no call of the registration they replace is running (on another
// thread: a callback that changes its own handle's registration does not wait for itself).
#pragma once

#include "ZOLPlaySDK.h"

namespace zolp::events {

// Registers (or, with a null callback, removes) the callback of `handle`.
void Set(long handle, ZOLP_EventCallBack callback, void* user);
// Removes the registration of a handle that ends.
void Forget(long handle);
// Calls the callback of `handle`, if any, with the event; `text` may be null.
void Emit(long handle, int event, long value, const char* text);

}  // namespace zolp::events
