// Internal to the writer: a buffered output file written under a temporary name and renamed
// into place on success, so a failed write leaves nothing behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zolp::writer::detail {

class FileSink {
public:
    FileSink() = default;
    ~FileSink();
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    bool Open(const std::string& path, std::string* error);
    bool Write(const void* data, size_t n);
    bool SeekTo(int64_t offset);  // beyond the end leaves a hole (zeros)
    int64_t Position() const { return pos_; }
    // Flushes, closes and renames into place; false (and the file removed) on any error.
    bool Commit(std::string* error);

private:
    std::string path_, temp_;
    FILE* file_ = nullptr;
    int64_t pos_ = 0;
    bool failed_ = false;
};

}  // namespace zolp::writer::detail
