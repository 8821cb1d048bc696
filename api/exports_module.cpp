// Module-wide settings and information.
#include "ZOLPlaySDK.h"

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
