// The clip source: the input opened as a block file and cut between its first and last key
// frames (and between two middle ones) into a new block file, which is opened again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "ZOLPlaySDK.h"
#include "fuzz_input.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/player/play_sdk.h"

namespace {

COleDateTime local_of_block(uint32_t block_time) {
    const time_t utc = static_cast<time_t>(zolp::block::block_time_to_utc(block_time));
    struct tm f = {};
    gmtime_r(&utc, &f);
    return COleDateTime(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "UTC", 1);  // local time is UTC, so the clip times are the index's
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zolp_fuzz::InputFile input("input.tmm");
    if (!input.Write(data, size)) return 0;
    const std::string clip = input.Sibling("clip.tmm");
    // Players are made once (each loads the decoder): every open closes what the last one left.
    static CPlaySDK player;
    static CPlaySDK again;
    if (player.OpenBlockFile(input.path().c_str(), 0) != 1) return 0;
    const auto& index = player.GetBlockIndex();
    if (index.size() >= 2) {
        COleDateTime from = local_of_block(index.front().nTime);
        COleDateTime to = local_of_block(index.back().nTime);
        if (player.ClipFile(clip.c_str(), &from, &to) == 1) {
            again.OpenBlockFile(clip.c_str(), 0);
        }
        COleDateTime mid = local_of_block(index[index.size() / 2].nTime);
        player.ClipFile(clip.c_str(), &mid, &to);
    }
    return 0;
}
