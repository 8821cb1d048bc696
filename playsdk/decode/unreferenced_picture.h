// Whether a coded picture is one no later picture refers to, read from its NAL unit headers
// (H.264: nal_ref_idc 0 on every slice; H.265: a sub-layer non-reference type on every slice of
// the highest temporal sub-layer). Such a picture can be left undecoded when it would not be
// shown: the pictures after it decode exactly as they would have.
//
// One object belongs to one video loop (it remembers the H.265 sub-layer count from the last
// sequence parameter set it saw); used on that loop's thread only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zolp::decode {

class UnreferencedPicture {
public:
    explicit UnreferencedPicture(bool h265) : h265_(h265) {}

    // Looks at one access unit (Annex B start codes): true when it holds slices and none of
    // them may be referred to. Parameter sets in it are noted first.
    bool Check(const uint8_t* data, size_t size);

private:
    bool h265_;
    int highest_sub_layer_ = -1;  // H.265: sps_max_sub_layers_minus1 of the last SPS; -1 none
};

}  // namespace zolp::decode
