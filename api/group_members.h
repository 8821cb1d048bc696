// What the end of a handle asks of the groups: that none of them keeps it.
#pragma once

#include "api/handle.h"

namespace zolp_api {

// Takes the record `handle` names out of every group that holds it, each under that group's
// lock. The end of a handle calls it once the record is out of the registry (so no group call
// reaches it any more) and before the record is freed (so no later record at the same address
// meets the entry), holding no other lock of the library.
void LeaveGroups(HandleRef handle) noexcept;

}  // namespace zolp_api
