// The fragmented MP4 stream of one file: the input's first part (see fuzz_parts.h) written as a
// block file or, when the word's bit 10 is set, opened as a recording; the stream opened over the
// whole file or (bit 3) the part's times, its type read, its init segment and every fragment
// made (the first ones in order, then the rest from the last back), with a reader that stops
// part-way through one fragment when the word's bits 4 to 6 say so.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ZOLPlaySDK.h"
#include "fuzz_input.h"
#include "fuzz_parts.h"

namespace {

struct Sink {
    size_t bytes = 0;
    size_t stop_after = SIZE_MAX;
};

int Take(const unsigned char* data, int size, void* user) {
    auto* sink = static_cast<Sink*>(user);
    if (data == nullptr || size <= 0) return 0;
    sink->bytes += static_cast<size_t>(size);
    return sink->bytes > sink->stop_after ? 0 : 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("ZOLP_AUDIO_OUT", "null", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zolp_fuzz::InputFile input("input.tmm");
    const zolp_fuzz::Parts parts = zolp_fuzz::ParseParts(data, size);
    const zolp_fuzz::Part& part = parts.parts.front();
    const long h = zolp_fuzz::OpenFirstPart(input.path(), parts);
    if (h == 0) return 0;
    const bool ranged = (parts.word & 8) != 0;
    const long stream = ZOLP_OpenStream(h, ranged ? part.begin : 0, ranged ? part.end : 0);
    ZOLP_CloseFile(h);
    if (stream == 0) return 0;
    std::vector<char> type(static_cast<size_t>(ZOLP_GetStreamType(stream, nullptr, 0)) + 1);
    ZOLP_GetStreamType(stream, type.data(), static_cast<int>(type.size()));
    Sink init;
    ZOLP_WriteStreamInit(stream, Take, &init);
    const int count = ZOLP_GetStreamFragmentCount(stream);
    const int stop_in = static_cast<int>((parts.word >> 4) & 7) - 1;
    for (int k = 0; k < count; ++k) {
        // Two in order, then from the end back.
        const int index = k < 2 ? k : count - 1 - (k - 2);
        ZOLP_STREAM_FRAGMENT where{};
        ZOLP_GetStreamFragment(stream, index, &where);
        Sink sink;
        if (index == stop_in) sink.stop_after = 100;
        ZOLP_WriteStreamFragment(stream, index, Take, &sink);
    }
    ZOLP_CloseStream(stream);
    return 0;
}
