// The handle record behind every handle value, and the registry of live records.
//
// A handle value is the address of its record carried in a `long`; 0 means no handle. Only the
// open functions register records and only ZOLP_CloseFile and ZOLP_Stop take them out again.
// Every other call looks its value up first, so a value that names no live record (closed,
// never issued, or made up by the caller) is answered with the call's null-handle value
// instead of being followed.
#pragma once

#include <cstdint>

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

    MediaFilePlayer* MediaPlayer() const { return static_cast<MediaFilePlayer*>(pObject); }
    CPlaySDK* Player() const { return static_cast<CPlaySDK*>(pObject); }
};

namespace zolp_api {

// The value a caller receives for a record.
inline long HandleValue(const TPlayHandle* rec) {
    return static_cast<long>(reinterpret_cast<intptr_t>(rec));
}

// Makes `rec` reachable through its handle value; the registry does not own it.
void RegisterHandle(TPlayHandle* rec);
// The live record named by `handle`, or null. The record stays valid until the caller's own
// ZOLP_CloseFile or ZOLP_Stop on it: callers must not close a handle another call still uses.
TPlayHandle* FindHandle(long handle);
// Removes the record named by `handle` and returns it, or null when it is not live. Of two
// threads closing the same handle, only one gets the record.
TPlayHandle* TakeHandle(long handle);

}  // namespace zolp_api
