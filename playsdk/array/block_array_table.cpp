/*
 * Checks a table's path and time span, then the entry count of its file's index, then each frame
 * header before the data is read into the fixed buffer; PlayTable gives up its visit at the first
 * refusal.
 */
#include "playsdk/array/block_array_table.h"

#include <cstring>

#include "platform/debug_output.h"
#include "playsdk/formats/recording_format.h"

namespace zolp::array {

bool usable_table(const TBlockFileTable& table, char* path, const char* who) {
    std::memset(path, 0, kTablePathSize);
    const void* nul = std::memchr(table.szFilePath, '\0', kTablePathSize);
    if (nul == nullptr) {
        // The path itself cannot be printed here, as it has no end.
        zolp::debug_printf("%s: table path fills all %zu bytes without an end; skipped\r\n", who,
                           kTablePathSize);
        return false;
    }
    if (!(table.dwBeginTime < table.dwEndTime)) {
        zolp::debug_printf("%s: table %s spans %u..%u, nothing; skipped\r\n", who, table.szFilePath,
                           table.dwBeginTime, table.dwEndTime);
        return false;
    }
    std::memcpy(path, table.szFilePath, static_cast<const char*>(nul) - table.szFilePath);
    return true;
}

int64_t played_entries(const zolp::block::BlockFileLayout& layout) {
    // Widened to 64 bits before subtracting, so extreme values cannot overflow; start 10 and end
    // 250 give 240 entries.
    const int64_t announced = static_cast<int64_t>(static_cast<int32_t>(layout.index_header.nEnd)) -
                              static_cast<int32_t>(layout.index_header.nStart);
    if (announced <= 0 || static_cast<int64_t>(layout.entries.size()) < announced) return -1;
    return announced;
}

bool read_visit_frame(int fd, int64_t pos, int64_t file_size, TBlockFrameHeader* frame) {
    if (!zolp::block::read_frame_header(fd, pos, frame) || frame->nDataLen == 0 ||
        !zolp::block::is_frame_header(*frame))
        return false;
    const int64_t data_at = pos + zolp::block::kFrameHeaderSize;
    // With the 56-byte head, at most 524232 bytes of data fit.
    return frame->nDataLen <= static_cast<uint32_t>(kVisitBufferSize - zolp::rec::kFrameHeadSize) &&
           data_at + static_cast<int64_t>(frame->nDataLen) <= file_size;
}

}  // namespace zolp::array
