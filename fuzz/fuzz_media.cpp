// A media file through the public calls: the input opened as a ".nvm" file, its details and
// times asked, a short play into a memory surface (until a picture is drawn or a small time-out),
// speed changes, seeks (to the middle, while paused to the start, past the end), sound on and
// off, a snapshot and the close.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ZOLPlaySDK.h"
#include "fuzz_input.h"
#include "fuzz_surface.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("ZOLP_AUDIO_OUT", "null", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zolp_fuzz::InputFile input("input.nvm");
    static zolp_fuzz::Surface surface(64, 48);
    if (!input.Write(data, size)) return 0;
    long h = 0;
    if (ZOLP_OpenFile(input.path().c_str(), h, nullptr, nullptr) != 1 || h == 0) return 0;
    char info[512];
    ZOLP_GetMediaInfo(h, info, sizeof(info));
    ZOLP_GetMediaInfo(h, nullptr, 0);
    const unsigned long length = ZOLP_GetEndTime(h);
    ZOLP_GetWidth(h);
    ZOLP_GetHeight(h);
    ZOLP_GetIFrames(h);
    ZOLP_GetFileTime(h);
    const long before = surface.Count();
    if (ZOLP_Play(h, surface.hwnd()) == 1) {
        surface.Wait(before, 100);
        ZOLP_Fast(h);
        ZOLP_GetPlaySpeed(h);
        ZOLP_SetPlayTime(h, length / 2);
        ZOLP_SetPlayIFrames(h, 50);
        ZOLP_SetPlayTimeMs(h, static_cast<long long>(length) * 500);
        ZOLP_Slow(h);
        ZOLP_GetPlayTimeMs(h);
        ZOLP_GetCurTime(h);
        ZOLP_GetPlayedTime(h);
        ZOLP_GetPlayIFrames(h);
        ZOLP_StopSound(h);
        ZOLP_SetVolume(h, 0x8000);
        ZOLP_PlaySound(h);
        ZOLP_Pause(h, 1);
        ZOLP_SetPlayTime(h, 0);
        ZOLP_GetPicture(h, input.Sibling("snap.bmp").c_str());
        ZOLP_Pause(h, 0);
        ZOLP_SetPlayTime(h, length + 10);
    }
    ZOLP_CloseFile(h);
    ::unlink(input.Sibling("snap.bmp").c_str());
    return 0;
}
