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
#pragma once

#include <cstdint>
#include <memory>

class MediaFilePlayer;
class CPlaySDK;

// The record's type tells which back end its object is.
enum : int32_t {
    kHandleMediaFile = 1,  // MediaFilePlayer, for ".nvm"
    kHandleRecording = 2,  // CPlaySDK, for ".tmm" recordings and block files
};

struct TPlayHandle {
    void* pObject = nullptr;           // the back end; null until an open has succeeded
    int32_t nType = kHandleMediaFile;  // kHandleMediaFile or kHandleRecording
    int nCalls = 0;                    // calls in flight on the record (under the registry lock)

    MediaFilePlayer* MediaPlayer() const { return static_cast<MediaFilePlayer*>(pObject); }
    CPlaySDK* Player() const { return static_cast<CPlaySDK*>(pObject); }
};

namespace zolp_api {

// The value a caller receives for a record.
inline long HandleValue(const TPlayHandle* rec) {
    return static_cast<long>(reinterpret_cast<intptr_t>(rec));
}

// Makes a filled-in `rec` reachable through its handle value; the registry does not own it.
void RegisterHandle(TPlayHandle* rec);

// One call on a handle: the live record named by the value, held for the call's lifetime.
class HandleCall {
public:
    explicit HandleCall(long handle);
    ~HandleCall();
    HandleCall(const HandleCall&) = delete;
    HandleCall& operator=(const HandleCall&) = delete;
    // The record, or null when the value names no live record.
    TPlayHandle* get() const { return m_rec; }

private:
    TPlayHandle* m_rec = nullptr;
};

// Takes the record named by `handle` out of the registry, so no new call reaches it, waits for
// the calls in flight on it to end and hands it to the caller; null when it is not live. Of two
// threads closing the same handle, only one gets the record. Must not be called from within a
// call on the same handle (it would wait for itself).
std::unique_ptr<TPlayHandle> TakeHandle(long handle);

}  // namespace zolp_api
