// The exports of one file: the input's first part (see fuzz_parts.h) written as a block file with
// its position track, opened as a block file or, when the word's bit 10 is set, as a recording,
// and exported in every format (MP4 over the whole file or over the part's times, each track
// format and the route picture, the contact sheet, a clip of the whole file), then closed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ZOLPlaySDK.h"
#include "fuzz_exports.h"
#include "fuzz_input.h"
#include "fuzz_parts.h"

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
    // The block clock cannot hold these: they stand for the first and the last key frame.
    const COleDateTime whole_from(1900, 1, 1, 0, 0, 0), whole_to(2200, 1, 1, 0, 0, 0);
    zolp_fuzz::ExportAll(h, input, whole_from, whole_to, part.begin, part.end, parts.word);
    ZOLP_CloseFile(h);
    zolp_fuzz::RemoveOutputs(input);
    return 0;
}
