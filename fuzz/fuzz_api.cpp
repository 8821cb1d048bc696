// Through the public calls: the input opened as a recording and as a block file, every query,
// positioning by number and time, a clip, and a short play into a memory surface with a
// snapshot, then the close.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "ZOLPlaySDK.h"
#include "fuzz_input.h"

namespace {

void Exercise(long h, ZOLP_HWND surface, const zolp_fuzz::InputFile& input) {
    unsigned int start = 0, end = 0;
    ZOLP_GetFileTime(h, start, end);
    ZOLP_GetIFrames(h);
    ZOLP_GetStartTime(h);
    ZOLP_GetEndTime(h);
    ZOLP_GetWidth(h);
    ZOLP_GetHeight(h);
    ZOLP_GetEcrType(h);
    ZOLP_GetBuildIndex(h);
    ZOLP_GetCurChannel(h);
    ZOLP_SetPlayIFrames(h, ZOLP_GetIFrames(h) / 2);
    ZOLP_SetPlayTime(h, start + (end - start) / 2);
    COleDateTime from(2000, 1, 1, 0, 0, 0), to(2100, 1, 1, 0, 0, 0);
    const std::string clip = input.Sibling("clip.tmm");
    ZOLP_ClipFile(h, clip.c_str(), &from, &to);
    if (ZOLP_Play(h, surface) == 1) {
        ZOLP_Fast(h);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ZOLP_OneByOne(h);
        ZOLP_SetPlayIFrames(h, 0);
        const std::string snap = input.Sibling("snap.bmp");
        ZOLP_GetPicture(h, snap.c_str());
        ZOLP_GetPlayedTime(h);
        ZOLP_GetCurTime(h);
    }
    ZOLP_CloseFile(h);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("ZOLP_AUDIO_OUT", "null", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zolp_fuzz::InputFile input("input.tmm");
    static ZOLP_HWND surface = ZOLP_CreateMemorySurface(64, 48);
    if (!input.Write(data, size)) return 0;
    ZOLP_GetVideoFormat(input.path().c_str());
    long h = 0;
    if (ZOLP_OpenFile(input.path().c_str(), h, nullptr, nullptr) == 1 && h != 0)
        Exercise(h, surface, input);
    h = 0;
    if (ZOLP_OpenBlockFile(input.path().c_str(), h, 0, nullptr, nullptr) == 1 && h != 0)
        Exercise(h, surface, input);
    return 0;
}
