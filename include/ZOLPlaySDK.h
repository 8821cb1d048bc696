// ZOLPlaySDK: playback of vehicle-recorder recordings, block files and media files.
//
// Every function is safe to call from any caller thread. Handles are opaque `long` values;
// 0 means no handle. Functions return 1 for success and 0 for failure unless they say otherwise.
// The exported names carry their parameter types (C++ linkage), so overloads coexist.
#ifndef ZOLPLAYSDK_H
#define ZOLPLAYSDK_H

#include <cstdint>

#if defined(ZOLP_BUILDING_LIBRARY)
#define ZOLP_API __attribute__((visibility("default")))
#else
#define ZOLP_API
#endif

#ifndef ZOLP_BASIC_TYPES_DEFINED
#define ZOLP_BASIC_TYPES_DEFINED
typedef int BOOL;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef unsigned char BYTE;
// A window: an X11 window id, or a surface made by ZOLP_CreateMemorySurface.
typedef void* HWND;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#endif

// Called with each picture shown: the handle it was registered for, the picture's time value
// and the caller's pointer.
typedef void (*PlayCallBack)(long handle, unsigned long value, void* user);

// ---- Module settings -----------------------------------------------------------------------

// Stores and returns a module-wide flag; nothing in the playback reads it.
ZOLP_API void ZOLP_Synchronization(bool on);
ZOLP_API bool ZOLP_GetSynchronization();

// The library's version text, for example "1.0.0".
ZOLP_API const char* ZOLP_GetLibraryVersion();

#endif  // ZOLPLAYSDK_H
