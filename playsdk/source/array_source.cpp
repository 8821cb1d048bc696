/*
 * Reads an array's files one at a time in two steps: Open finds the path and reads the head, then
 * ReadIndex loads the index and builds the block source that seeks and reads go to. That source
 * borrows the descriptor and the entries in file_, so both must stay as they are while it exists.
 * Close drops it, and Open begins with Close.
 */
#include "playsdk/source/array_source.h"

#include <cstring>
#include <utility>

#include "platform/debug_output.h"
#include "platform/file_io.h"

namespace zolp::array {

bool table_path(const TBlockFileTable& table, char* path, const char* who) {
    std::memset(path, 0, kTablePathSize);
    const void* nul = std::memchr(table.szFilePath, '\0', kTablePathSize);
    if (nul == nullptr) {
        zolp::debug_printf("%s: table path fills all %zu bytes without an end; skipped\r\n", who,
                           kTablePathSize);
        return false;
    }
    // Only the bytes before the terminator are copied; what follows it in the table does not reach
    // path.
    std::memcpy(path, table.szFilePath, static_cast<const char*>(nul) - table.szFilePath);
    return true;
}

int64_t played_entries(const zolp::block::BlockFileLayout& layout) {
    // Subtracted in 64 bits, so extreme header values cannot overflow. With start 0 and end 50, 60
    // stored entries give 50 and 40 give -1.
    const int64_t announced = static_cast<int64_t>(static_cast<int32_t>(layout.index_header.nEnd)) -
                              static_cast<int32_t>(layout.index_header.nStart);
    if (announced <= 0 || static_cast<int64_t>(layout.entries.size()) < announced) return -1;
    return announced;
}

}  // namespace zolp::array

namespace zolp::source {

ArraySource::ArraySource(const std::vector<TBlockFileTable*>& tables,
                         zolp::block::ScanCancel cancelled, bool read_data)
    : tables_(tables), cancelled_(std::move(cancelled)), read_data_(read_data) {}

ArraySource::~ArraySource() {
    Close();
}

void ArraySource::Close() {
    block_.reset();
    if (fd_ >= 0) zolp::file_close(fd_);
    fd_ = -1;
}

bool ArraySource::Open(size_t i, const char* who) {
    Close();
    if (i >= tables_.size() || tables_[i] == nullptr) return false;
    char path[zolp::array::kTablePathSize];
    if (!zolp::array::table_path(*tables_[i], path, who)) return false;
    const int fd = zolp::file_open_read(path);
    if (fd < 0) return false;
    unsigned char head[zolp::block::kFileHeaderSize];
    if (zolp::file_seek(fd, 0, 0) != 0 || zolp::file_read(fd, head, sizeof(head)) != sizeof(head)) {
        zolp::file_close(fd);
        return false;
    }
    // fd_ is set only once the head is read, so a failed Open leaves no descriptor behind; file_
    // then still describes the earlier file.
    fd_ = fd;
    file_ = ArrayFile();
    file_.table = i;
    file_.path = path;
    file_.layout.header = TBlockFileHeader::Parse(head);
    return true;
}

bool ArraySource::ReadIndex() {
    if (fd_ < 0) return false;
    file_.played = zolp::block::read_layout(fd_, &file_.layout)
                       ? zolp::array::played_entries(file_.layout)
                       : -1;
    if (file_.played < 0) {
        Close();
        return false;
    }
    // The walk plays only the announced entries; those beyond are not its index.
    file_.layout.entries.resize(static_cast<size_t>(file_.played));
    // An offset of 0 names no frame: times 100, 101, 102 with the last at offset 0 give last_key
    // 101.
    for (const index_entry_st& e : file_.layout.entries)
        if (e.nOffset != 0) file_.last_key = e.nTime;
    BlockSourceSettings settings;
    settings.read_data = read_data_;
    settings.zero_length_ends = true;
    settings.utc = true;
    settings.picture_times = true;
    settings.cancelled = cancelled_;
    // Built after the resize because it keeps a pointer to these entries; SeekEntry then refuses
    // those beyond the announced count.
    block_ = std::make_unique<BlockFileSource>(fd_, file_.layout, std::move(settings));
    return true;
}

bool ArraySource::SeekEntry(size_t n) {
    return block_ != nullptr && block_->SeekEntry(n);
}

bool ArraySource::SeekTime(int64_t ms) {
    return block_ != nullptr && block_->SeekTime(ms);
}

}  // namespace zolp::source
