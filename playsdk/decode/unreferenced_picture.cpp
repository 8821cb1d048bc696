#include "playsdk/decode/unreferenced_picture.h"

namespace zolp::decode {

bool UnreferencedPicture::Check(const uint8_t* data, size_t size) {
    if (data == nullptr) return false;
    bool slices = false;
    bool referenced = false;
    // The byte after each start code (00 00 01) is a NAL unit header.
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const size_t at = i + 3;
        i = at - 1;
        if (!h265_) {
            const int type = data[at] & 0x1f;
            if (type != 1 && type != 2 && type != 5) continue;  // slices and partition A
            slices = true;
            if ((data[at] & 0x60) != 0) referenced = true;
            continue;
        }
        if (at + 2 >= size) break;
        const int type = (data[at] >> 1) & 0x3f;
        const int temporal_id = (data[at + 1] & 0x07) - 1;
        if (type == 33) highest_sub_layer_ = (data[at + 2] >> 1) & 0x07;  // SPS
        if (type >= 32) continue;                                         // not a slice
        slices = true;
        // Types 0, 2, ..., 14 are sub-layer non-reference pictures: a picture of a higher
        // sub-layer may still refer to one, so only those of the highest sub-layer count.
        const bool sub_layer_non_reference = type <= 14 && type % 2 == 0;
        if (!sub_layer_non_reference || temporal_id < 0 || temporal_id != highest_sub_layer_)
            referenced = true;
    }
    return slices && !referenced;
}

}  // namespace zolp::decode
