// The end of a handle, shared by ZOLP_CloseFile and ZOLP_Stop: take the record out of the
// registry, take it out of any group that holds it, stop its back end, destroy it and free the
// record.
//
// Runs on the caller's thread, under no lock of its own. Taking the record out waits for the
// calls in flight on the handle; calls made after that (a play callback calling back in while
// the player stops) get their null-handle values. The player's call lock is taken and let go
// before stopping: stopping waits for the video thread, and destroying the player destroys the
// lock. A group's lock is taken (alone) while the record leaves its group, after the calls in
// flight on the handle have ended; a group call that holds it meets the handle as closed.
#pragma once

namespace zolp_api {

enum class HandleEnd {
    kClose,  // ZOLP_CloseFile: stop, then close the back end's file
    kStop,   // ZOLP_Stop: stop only
};

// The call's result: 0 for handle 0 or a value that names no live record; otherwise 1 for a
// back end stopped and destroyed (also for a record without object on kClose), 0 for a record
// without object on kStop. kClose alone gives 0, and leaves the handle open, when the call
// lock cannot be taken.
int EndHandle(long handle, HandleEnd how) noexcept;

}  // namespace zolp_api
