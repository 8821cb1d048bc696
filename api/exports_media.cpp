// Our own addition for media-file handles: the description of the file's streams.
#include <cstring>
#include <string>

#include "ZOLPlaySDK.h"
#include "api/routing.h"
#include "playsdk/media/media_decoder.h"

ZOLP_API int ZOLP_GetMediaInfo(long handle, char* buffer, int size) {
    return zolp_api::RouteCall<int>(
        "ZOLP_GetMediaInfo()\r\n", handle, zolp_api::Always(0), [](CPlaySDK&) { return 0; },
        [buffer, size](MediaFilePlayer& m) {
            int width = 0, height = 0;
            m.GetPictureSize(&width, &height);
            const std::string text = "picture " + std::to_string(width) + "x" +
                                     std::to_string(height) + "\n" + m.Describe();
            const int need = static_cast<int>(text.size()) + 1;
            if (buffer != nullptr && size >= need) std::memcpy(buffer, text.c_str(), need);
            return need;
        });
}
