// An array through the public calls: up to three mutated block files (with their position
// tracks) and their tables (see fuzz_parts.h) opened as one array, played briefly into a memory
// surface, moved by ms and by second, snapshot and position asked, paused, cut into a clip and
// exported in every format (MP4, each track format and the route picture, the contact sheet),
// then closed. The input's word picks where play begins (bits 12 to 15), whether it plays at
// all (bit 11 set: the exports only, which run faster) and the exports' variants (see
// fuzz_exports.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "ZOLPlaySDK.h"
#include "fuzz_exports.h"
#include "fuzz_input.h"
#include "fuzz_parts.h"
#include "fuzz_surface.h"

namespace {

COleDateTime utc_date(uint32_t t) {
    const time_t utc = static_cast<time_t>(t);
    struct tm f = {};
    gmtime_r(&utc, &f);
    return COleDateTime(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("ZOLP_AUDIO_OUT", "null", 0);
    setenv("TZ", "UTC", 1);  // local time is UTC: clip times are the tables' times
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zolp_fuzz::InputFile input("array.txt");
    static zolp_fuzz::Surface surface(64, 48);
    const zolp_fuzz::Parts parts = zolp_fuzz::ParseParts(data, size);

    TBlockFileArray array{};
    array.dwChannel = 1;
    array.dwEndTime = parts.parts.back().end;
    TBlockFileTable tables[zolp_fuzz::kMaxParts] = {};
    for (size_t i = 0; i < parts.parts.size(); ++i) {
        const zolp_fuzz::Part& part = parts.parts[i];
        const std::string path = input.Sibling(("b" + std::to_string(i) + ".tmm").c_str());
        if (!zolp_fuzz::WritePart(path, part)) return 0;
        tables[i].dwBeginTime = part.begin;
        tables[i].dwEndTime = part.end;
        path.copy(tables[i].szFilePath, sizeof(tables[i].szFilePath) - 1);
        array.vecTables.push_back(&tables[i]);
    }
    // Play begins near the first table's start: from two seconds before it to 13 after.
    array.dwBeginTime = parts.parts.front().begin + ((parts.word >> 12) & 15) - 2;
    long h = 0;
    if (ZOLP_OpenBlockFileArray(&array, h, nullptr, nullptr) != 1 || h == 0) return 0;
    const uint32_t first = parts.parts.front().begin;
    const uint32_t last = parts.parts.back().end;
    const long before = surface.Count();
    const bool play = (parts.word & (1u << 11)) == 0;
    if (play && ZOLP_Play(h, surface.hwnd()) == 1) {
        surface.Wait(before, 300);
        ZOLP_GetPlayTimeMs(h);
        ZOLP_SetPlayTimeMs(h, (static_cast<long long>(first) + (last - first) / 2) * 1000);
        ZOLP_Fast(h);
        ZOLP_SetPlayTime(h, last > 0 ? last - 1 : 0);
        char position[400] = {};
        ZOLP_GetPosition(h, position);
        ZOLP_GetCurTime(h);
        ZOLP_GetPlayedTime(h);
        ZOLP_Pause(h, 1);
        ZOLP_SetPlayTimeMs(h, static_cast<long long>(first) * 1000);
        ZOLP_GetPicture(h, input.Sibling("snap.bmp").c_str());
    }
    zolp_fuzz::ExportAll(h, input, utc_date(first), utc_date(last), first, last, parts.word);
    ZOLP_CloseFile(h);
    zolp_fuzz::RemoveOutputs(input);
    return 0;
}
