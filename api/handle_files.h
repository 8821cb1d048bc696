// The files an export reads behind a handle, for the calls that read a handle's footage
// themselves (the exports and the stream).
#pragma once

#include "playsdk/player/player.h"

namespace zolp_api {

// The files of a handle (see Player::ExportFiles), taken under the handle's routing (`trace`
// names the call for the trace): empty for handles that cannot be exported.
PlayerFiles HandleInputs(const char* trace, long handle);

// As HandleInputs; where there are none, the reason is left for ZOLP_GetLastError (`call` names
// the call in it).
PlayerFiles ExportInputs(const char* trace, long handle, const char* call);

}  // namespace zolp_api
