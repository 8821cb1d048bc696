// The few platform types and constants the system's own classes are written against.
#pragma once

#include <cstdint>

#include "ZOLPlaySDK.h"

namespace zolp {

// A waitable object: an event, a semaphore or a thread. Values are keys into the process-wide
// handle table (see sync.h), so a closed or made-up value is refused instead of followed.
using Handle = void*;

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitTimeout = 0x102;
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;

}  // namespace zolp

using HANDLE = zolp::Handle;
#ifndef INFINITE
#define INFINITE 0xFFFFFFFFu
#endif
