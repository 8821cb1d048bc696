// Module-wide settings and information.
#include "ZOLPlaySDK.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/debug_output.h"
#include "playsdk/decode/zol_h264_sdk.h"

namespace {
// Written and read by caller threads without a lock; nothing in the playback reads it.
volatile bool g_bSynchronization = false;
}  // namespace

ZOLP_API void ZOLP_Synchronization(bool on) {
    g_bSynchronization = on;
}

ZOLP_API bool ZOLP_GetSynchronization() {
    return g_bSynchronization;
}

ZOLP_API const char* ZOLP_GetLibraryVersion() {
    return ZOLP_VERSION;
}

ZOLP_API int ZOLP_GetDecoderSource(char* where, int size) {
    zolp::debug_output("ZOLP_GetDecoderSource()\r\n");
    std::string source;
    // A set that has loaded once stays mapped, so asking again costs little.
    ZOL_H264_Sdk sdk;
    bool loaded = sdk.LoadDefaultDecoder(&source);
    if (where != nullptr && size > 0) {
        size_t n = std::min(source.size(), static_cast<size_t>(size) - 1);
        std::memcpy(where, source.data(), n);
        where[n] = '\0';
    }
    return loaded ? 1 : 0;
}
