// The block file's head, file table, information block and index, and where its frames begin
// and end.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "platform/file_io.h"
#include "playsdk/formats/block_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zolp_fuzz::InputFile input("input.tmm");
    const int fd = input.WriteAndOpen(data, size);
    if (fd < 0) return 0;
    zolp::block::BlockFileLayout layout;
    std::string error;
    if (zolp::block::read_layout(fd, &layout, &error)) {
        const int64_t limit = zolp::block::frame_data_limit(layout.header, zolp::file_size(fd));
        TBlockFrameHeader frame;
        for (const index_entry_st& e : layout.entries)
            if (zolp::block::read_frame_header(fd, e.nOffset, &frame))
                (void)zolp::block::is_frame_header(frame);
        (void)limit;
    }
    zolp::file_close(fd);
    return 0;
}
