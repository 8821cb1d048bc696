// The block-file video-format probe and the module-wide coding setting.
#include "ZOLPlaySDK.h"
#include "platform/debug_output.h"
#include "playsdk/decode/video_format_probe.h"

ZOLP_API int ZOLP_GetVideoFormat(const char* path) {
    // The probe writes this call's name line itself, as it does when an open calls it.
    return zolp::probe_video_format(path);
}

ZOLP_API void ZOLP_SetVideoFormat(int format) {
    zolp::debug_output("ZOLP_SetVideoFormat()\r\n");
    zolp::set_video_format_setting(format);
}
