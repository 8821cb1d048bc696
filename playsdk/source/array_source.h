// The frame source of an array of block files: one table's file at a time, read through a
// block-file source with the walk's rules (the players' damage rule, a frame of no data ends the
// file, a key frame after the file's last indexed one is not played, times on UTC).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/source/block_file_source.h"

namespace zolp::array {

constexpr size_t kTablePathSize = sizeof(TBlockFileTable::szFilePath);

// Copies the table's path into `path` (kTablePathSize bytes, zero-filled) and returns true when
// it ends within its 260 bytes. Otherwise writes a trace line naming `who` and returns false.
// The walk plays any such table; its span only says whether the walk reaches it.
bool table_path(const TBlockFileTable& table, char* path, const char* who);

// The index entries a walk plays of a file's layout: the count its index header announces
// (end - start); -1 when that is none or more than the file holds.
int64_t played_entries(const zolp::block::BlockFileLayout& layout);

}  // namespace zolp::array

namespace zolp::source {

// The file of one table, open for a visit.
struct ArrayFile {
    size_t table = 0;
    std::string path;
    zolp::block::BlockFileLayout layout;
    int64_t played = 0;     // index entries the walk plays (zolp::array::played_entries)
    uint32_t last_key = 0;  // the second of the last of them that names a frame (block clock)
    // The first picture's time: the first index entry's second, in ms (block clock).
    int64_t FirstMs() const { return static_cast<int64_t>(layout.entries.front().nTime) * 1000; }
};

class ArraySource : public FrameSource {
public:
    // Over the array's tables (borrowed). `settings` are those of the block-file sources; the
    // walk's rules are set on top of them.
    ArraySource(const std::vector<TBlockFileTable*>& tables, zolp::block::ScanCancel cancelled,
                bool read_data);
    ~ArraySource() override;
    ArraySource(const ArraySource&) = delete;
    ArraySource& operator=(const ArraySource&) = delete;

    size_t TableCount() const { return tables_.size(); }
    // Opens table `i`'s file and reads its head (File().layout.header); false, with nothing
    // open, when its path, its file or its head cannot be had (`who` names the reader in the
    // trace line of a path without an end).
    bool Open(size_t i, const char* who);
    // Then its tables and index, and puts the source at its first frame; false (the file is
    // closed) when they give nothing to play.
    bool ReadIndex();
    // Both: the file is ready to be read.
    bool OpenIndexed(size_t i, const char* who) { return Open(i, who) && ReadIndex(); }
    bool IsOpen() const { return block_ != nullptr; }
    void Close();
    const ArrayFile& File() const { return file_; }
    int Descriptor() const { return fd_; }
    zolp::source::BlockFileSource& Block() { return *block_; }

    // Within the open file: its index entries (those the walk plays), its key frames by time.
    bool SeekEntry(size_t n) override;
    bool SeekTime(int64_t ms) override;
    void SeekOffset(int64_t offset) override {
        if (block_ != nullptr) block_->SeekOffset(offset);
    }
    int64_t Position() const override { return block_ != nullptr ? block_->Position() : 0; }
    // The open file's next frame; kEnd where its visit ends, and when no file is open.
    Next NextUnit(SourceUnit* out) override {
        return block_ != nullptr ? block_->NextUnit(out) : Next::kEnd;
    }
    // A key frame after the open file's last indexed one: the visit ends at it (the walk notes
    // it as the current key frame first, so it is handed back as a unit).
    bool PastLastKey(const SourceUnit& unit) const {
        return unit.key && unit.second > zolp::block::block_time_to_utc(file_.last_key);
    }

private:
    const std::vector<TBlockFileTable*>& tables_;
    zolp::block::ScanCancel cancelled_;
    bool read_data_;
    int fd_ = -1;
    ArrayFile file_;
    std::unique_ptr<zolp::source::BlockFileSource> block_;
};

}  // namespace zolp::source
