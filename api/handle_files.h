// The files an export reads behind a handle, for the calls that read a handle's footage
// themselves (the exports and the stream).
#pragma once

#include "playsdk/player/player.h"

namespace zolp_api {

// The files of a handle (see Player::ExportFiles), taken under the handle's routing (`trace`
// names the call for the trace): empty for handles that cannot be exported.
PlayerFiles HandleInputs(const char* trace, long handle);

}  // namespace zolp_api
