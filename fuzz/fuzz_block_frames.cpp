// The block frame reader: the windowed header scan from the first frame to the end of the frame
// data, each frame turned into a frame unit as the read loop does.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "platform/file_io.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/formats/block_frame_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zolp_fuzz::InputFile input("input.tmm");
    const int fd = input.WriteAndOpen(data, size);
    if (fd < 0) return 0;
    zolp::block::BlockFileLayout layout;
    if (zolp::block::read_head(fd, &layout)) {
        const int64_t limit = zolp::block::frame_data_limit(layout.header, zolp::file_size(fd));
        zolp::block::BlockFrameConverter converter(layout.header, layout.info);
        int64_t pos = layout.header.dwFrameDataOffset;
        TBlockFrameHeader frame;
        constexpr uint32_t kMaxData = 1u << 20;
        std::vector<unsigned char> payload;
        // Every pass moves forward, so the walk ends at the limit.
        for (int n = 0; n < 4096; ++n) {
            const int64_t at = zolp::block::scan_frame_header(fd, pos, &frame, limit);
            if (at < 0) break;
            const int64_t data_at = at + zolp::block::kFrameHeaderSize;
            if (frame.nDataLen <= kMaxData && data_at + frame.nDataLen <= limit) {
                payload.resize(frame.nDataLen);
                if (zolp::file_seek(fd, data_at, 0) == data_at &&
                    zolp::file_read(fd, payload.data(), frame.nDataLen) ==
                        static_cast<int64_t>(frame.nDataLen))
                    (void)converter.MakeUnit(frame, frame.nTime, payload.data(), payload.size());
            }
            const int64_t next = at + zolp::block::kFrameHeaderSize + frame.nDataLen;
            pos = next > at ? next : at + 1;
        }
    }
    zolp::file_close(fd);
    return 0;
}
