// The handle record behind every handle value, and the registry of live records.
//
// A handle value is the address of its record carried in a `long`; 0 means no handle. Only the
// open functions register records (filled in first, registered last) and only ZOLP_CloseFile
// and ZOLP_Stop take them out again. Every other call reaches its record through a HandleCall,
// which finds the value in the registry and keeps the record and its back end alive until the
// call ends; a value that names no live record (closed, closing, never issued, or made up by the
// caller) is answered with the call's null-handle value instead of being followed.
//
// Any thread may use these; the registry has one lock of its own, held only for the look-up and
// the bookkeeping, never while a back end runs.
//
// A value names a record only while it is live: once closed, the allocator may hand the same
// address to the next record. Whoever keeps a value across calls (a group keeps its members')
// keeps the record's serial with it, which no later record shares, and looks both up together.
#pragma once

#include <cstdint>
#include <memory>

#include "playsdk/player/player.h"

struct TPlayHandle {
    std::unique_ptr<Player> player;  // the back end; null until an open has succeeded
    int nCalls = 0;                  // calls in flight on the record (under the registry lock)
    uint64_t nSerial = 0;            // given when first registered, never given again
};

namespace zolp_api {

// The value a caller receives for a record.
inline long HandleValue(const TPlayHandle* rec) {
    return static_cast<long>(reinterpret_cast<intptr_t>(rec));
}

// A handle value as kept across calls: with the serial of the record it named, it names that
// record only, never a later one at the same address; serial 0 takes whichever record is live.
struct HandleRef {
    HandleRef(long handle_value) : value(handle_value) {}  // NOLINT: a plain value converts
    HandleRef(long handle_value, uint64_t record_serial)
        : value(handle_value), serial(record_serial) {}
    long value;
    uint64_t serial = 0;
};

// Makes a filled-in `rec` reachable through its handle value; the registry does not own it.
// A record registered again (a close that left it open) keeps its serial.
void RegisterHandle(TPlayHandle* rec);

// The serial of the live record named by `handle`; 0 when none is live.
uint64_t HandleSerial(long handle);

// One call on a handle: the live record named by the value, held for the call's lifetime.
class HandleCall {
public:
    explicit HandleCall(HandleRef handle);
    ~HandleCall();
    HandleCall(const HandleCall&) = delete;
    HandleCall& operator=(const HandleCall&) = delete;
    // The record, or null when the value names no live record.
    TPlayHandle* get() const { return rec_; }

private:
    TPlayHandle* rec_ = nullptr;
};

// Takes the record named by `handle` out of the registry, so no new call reaches it, waits for
// the calls in flight on it to end and hands it to the caller; null when it is not live. Of two
// threads closing the same handle, only one gets the record. Must not be called from within a
// call on the same handle (it would wait for itself).
std::unique_ptr<TPlayHandle> TakeHandle(long handle);

}  // namespace zolp_api
