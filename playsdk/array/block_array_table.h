// Checks on one table of a caller's array, shared by the walk and the clip export.
//
// The caller fills the tables; nothing in them is trusted. Pure functions, any thread.
#pragma once

#include <cstddef>

#include "ZOLPlaySDK.h"

namespace zolp::array {

constexpr size_t kTablePathSize = sizeof(TBlockFileTable::szFilePath);

// Copies the table's path into `path` (kTablePathSize bytes, zero-filled) and returns true when
// the table can be used: a path that ends within its 260 bytes and a span that is not empty or
// reversed (begin < end). Otherwise writes a trace line naming `who` and returns false.
bool usable_table(const TBlockFileTable& table, char* path, const char* who);

}  // namespace zolp::array
