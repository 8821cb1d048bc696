// The recording walker and the key-frame index: a walk over the input's record heads and
// payloads, then the player's open, index and analysis report on it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "platform/file_io.h"
#include "playsdk/formats/record_walker.h"
#include "playsdk/player/play_sdk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zolp_fuzz::InputFile input("input.tmm");
    if (!input.Write(data, size)) return 0;
    int fd = zolp::file_open_read(input.path().c_str());
    if (fd >= 0) {
        zolp::rec::RecordWalker walker(fd, zolp::file_size(fd));
        zolp::rec::RecordHead rec;
        std::vector<unsigned char> payload;
        while (walker.Next(&rec)) {
            if (rec.nSize > zolp::rec::kFrameHeadSize && rec.nSize < (1 << 20)) {
                payload.resize(static_cast<size_t>(rec.nSize));
                walker.ReadPayload(rec, payload.data());
            }
        }
        zolp::file_close(fd);
    }
    // Players are made once (each loads the decoder): every open closes what the last one left.
    static CPlaySDK player;
    static CPlaySDK analyser;
    if (player.OpenFile(input.path().c_str()) == 1) {
        unsigned int start = 0, end = 0;
        player.GetFileTime(start, end);
        for (uint32_t i = 0; i < player.GetIFrames() && i < 4; ++i) player.SetPlayIFrames(i);
        player.SetPlayTime(start + (end - start) / 2);
    }
    analyser.AnalyseFile(input.path().c_str());
    return 0;
}
