/*
 * Writes a file under a temporary name and renames it to the wanted one only when everything has
 * succeeded. The order is Open, then Write and SeekTo as needed, then Commit. The first failure
 * sticks in failed_, so callers may ignore single results and rely on Commit. A sink destroyed
 * before Commit deletes its temporary file and leaves the target as it was.
 */
#include "writer/file_sink.h"

#include <cerrno>
#include <cstring>

namespace zolp::writer::detail {

FileSink::~FileSink() {
    if (file_ != nullptr) {
        std::fclose(file_);
        std::remove(temp_.c_str());
    }
}

bool FileSink::Open(const std::string& path, std::string* error) {
    path_ = path;
    temp_ = path + ".part";
    file_ = std::fopen(temp_.c_str(), "wb");
    if (file_ == nullptr) {
        if (error != nullptr) *error = "cannot create " + temp_ + ": " + std::strerror(errno);
        return false;
    }
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    return true;
}

bool FileSink::Write(const void* data, size_t n) {
    if (failed_ || file_ == nullptr) return false;
    if (n > 0 && std::fwrite(data, 1, n, file_) != n) failed_ = true;
    pos_ += static_cast<int64_t>(n);
    return !failed_;
}

bool FileSink::SeekTo(int64_t offset) {
    if (failed_ || file_ == nullptr) return false;
    if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) failed_ = true;
    pos_ = offset;
    return !failed_;
}

bool FileSink::Commit(std::string* error) {
    if (file_ == nullptr) return false;
    bool ok = !failed_ && std::fflush(file_) == 0;
    // fclose stands first so that it runs even after a failed flush.
    ok = std::fclose(file_) == 0 && ok;
    // Tells the destructor that there is nothing left to close or delete.
    file_ = nullptr;
    if (ok && std::rename(temp_.c_str(), path_.c_str()) != 0) ok = false;
    if (!ok) {
        if (error != nullptr) *error = "cannot write " + path_ + ": " + std::strerror(errno);
        std::remove(temp_.c_str());
    }
    return ok;
}

}  // namespace zolp::writer::detail
