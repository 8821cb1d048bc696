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

// ---- Memory surfaces -----------------------------------------------------------------------
//
// A memory surface is a window in memory: pass it wherever an HWND is taken and the pictures
// are drawn into it, stretched to its size, as into an X11 window. Its pixels are top-down
// 24-bit BGR, width * 3 bytes per row, black until the first picture. Any other HWND value is
// taken for an X11 window id on $DISPLAY.

// Called on the drawing (video) thread after each picture is drawn into the surface, with the
// surface's pixels (valid only during the call). The surface is locked meanwhile: the function
// may call the surface functions, but must not wait for a thread that does.
typedef void (*ZOLP_SurfaceCallBack)(HWND surface, const unsigned char* bgr, int width,
                                     int height, void* user);

// A new surface of width x height pixels (1 to 16384 each); null when the size is refused.
ZOLP_API HWND ZOLP_CreateMemorySurface(int width, int height);
// Destroys a surface; once this returns its callback is not running and is not called again.
// A player still drawing into it draws nothing from then on. 0 when not a surface.
ZOLP_API BOOL ZOLP_DestroyMemorySurface(HWND surface);
// Changes the surface's size (its client area); the pixels become black until the next
// picture, which is stretched to the new size. 0 when not a surface or the size is refused.
ZOLP_API BOOL ZOLP_ResizeMemorySurface(HWND surface, int width, int height);
// Copies the pixels into `buffer` and gives the size in *width and *height (either may be
// null). Returns the bytes copied, or the bytes needed (width * height * 3) when `buffer` is
// null or `size` is too small (nothing copied then); -1 when not a surface.
ZOLP_API int ZOLP_ReadMemorySurface(HWND surface, unsigned char* buffer, int size, int* width,
                                    int* height);
// Sets (or, with a null callback, removes) the function called with every drawn picture.
ZOLP_API BOOL ZOLP_SetMemorySurfaceCallBack(HWND surface, ZOLP_SurfaceCallBack callback,
                                            void* user);
// Pictures drawn into the surface since it was made; -1 when not a surface.
ZOLP_API long ZOLP_GetMemorySurfaceDrawCount(HWND surface);

#endif  // ZOLPLAYSDK_H
