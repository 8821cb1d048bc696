// Events, counting semaphores, threads and waits with a time-out, on the C++ standard library.
//
// Objects live in a process-wide table and are named by opaque handle values. Waiting on a
// handle keeps its object alive for the length of the wait, so closing a handle while another
// thread waits on it is safe; waits and operations on a closed or null handle fail.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/win_types.h"

namespace zolp {

// Event: auto-reset releases one waiter per set; manual-reset stays set until reset.
Handle create_event(bool manual_reset, bool initially_set);
bool set_event(Handle event);
bool reset_event(Handle event);

// Counting semaphore with a maximum. A release that would pass the maximum fails and changes
// nothing.
Handle create_semaphore(long initial_count, long max_count);
bool release_semaphore(Handle semaphore, long count, long* previous_count);

// Starts `proc` on a new thread. The handle becomes signalled when the procedure has returned;
// `thread_id` (optional) receives a small non-zero id. Returns null if no thread could be made.
Handle create_thread(std::function<unsigned()> proc, uint32_t* thread_id);
// The calling thread's id, in the same numbering as create_thread's ids (0 for threads that
// were not made by create_thread).
uint32_t current_thread_id();
// Names the calling thread as the system shows it (at most 15 characters are kept).
void set_thread_name(const char* name);

// Waits for the object: kWaitObject0 when it was signalled (an event or semaphore count is
// taken), kWaitTimeout when `timeout_ms` passed first, kWaitFailed for a null or closed handle.
uint32_t wait_for(Handle handle, uint32_t timeout_ms);

// Closes a handle. A thread handle may be closed while the thread runs; the thread goes on.
bool close_handle(Handle handle);

}  // namespace zolp
