// Writer settings the tests share: pictures that make quick, seekable files.
#pragma once

#include "tools/zolp-mkrec/writer/zolp_writer.h"

namespace zolp_test {

// `seconds` seconds of 176 x 144 pictures at 10 a second, a key frame every second.
inline zolp::writer::MediaSpec key_frame_a_second(int seconds) {
    zolp::writer::MediaSpec media;
    media.frame_count = seconds * 10;
    media.gop = 10;
    media.fps = 10;
    media.width = 176;
    media.height = 144;
    return media;
}

}  // namespace zolp_test
