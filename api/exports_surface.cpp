// Memory surfaces: in-memory windows that pictures can be shown in and read back from.
#include <new>

#include "ZOLPlaySDK.h"
#include "platform/debug_output.h"
#include "platform/video_out/video_out.h"

// Width and height go to the video layer as given. Running out of memory there reaches the caller
// as a null surface, not as an exception.
ZOLP_API ZOLP_HWND ZOLP_CreateMemorySurface(int width, int height) {
    zolp::debug_output("ZOLP_CreateMemorySurface()\r\n");
    try {
        return zolp::video::create_memory_surface(width, height);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

ZOLP_API ZOLP_BOOL ZOLP_DestroyMemorySurface(ZOLP_HWND surface) {
    zolp::debug_output("ZOLP_DestroyMemorySurface()\r\n");
    return zolp::video::destroy_memory_surface(surface) ? 1 : 0;
}

// Gives 0 both when the video layer reports failure and when memory runs out, so the result alone
// does not tell the two apart.
ZOLP_API ZOLP_BOOL ZOLP_ResizeMemorySurface(ZOLP_HWND surface, int width, int height) {
    zolp::debug_output("ZOLP_ResizeMemorySurface()\r\n");
    try {
        return zolp::video::resize_memory_surface(surface, width, height) ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// Polled by callers; writes no trace line.
ZOLP_API int ZOLP_ReadMemorySurface(ZOLP_HWND surface, unsigned char* buffer, int size, int* width,
                                    int* height) {
    // The int goes back unchanged, without the conversion to 1 or 0 that the ZOLP_BOOL calls make.
    return zolp::video::read_memory_surface(surface, buffer, size, width, height);
}

ZOLP_API ZOLP_BOOL ZOLP_SetMemorySurfaceCallBack(ZOLP_HWND surface, ZOLP_SurfaceCallBack callback,
                                                 void* user) {
    zolp::debug_output("ZOLP_SetMemorySurfaceCallBack()\r\n");
    // The callback and its user pointer are not examined here; what a null callback means is up to
    // the video layer.
    return zolp::video::set_memory_surface_callback(surface, callback, user) ? 1 : 0;
}

// Polled by callers; writes no trace line.
ZOLP_API long ZOLP_GetMemorySurfaceDrawCount(ZOLP_HWND surface) {
    return zolp::video::memory_surface_draw_count(surface);
}
