// The fuzz input as a file: the parsers read files through descriptors and paths, so each input
// is written to one file in a private temporary directory (removed at exit) and read from there.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zolp_fuzz {

class InputFile {
public:
    // `name` is the file's name, its ending chosen for the reader under test (".tmm").
    explicit InputFile(const char* name) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zolp-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
        path_ = dir_ + "/" + name;
    }
    ~InputFile() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Replaces the file's contents with the input; false when it cannot be written.
    bool Write(const uint8_t* data, size_t size) {
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::write(fd, data + done, size - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(fd);
        return done == size;
    }
    // Writes the input and opens it for reading: the descriptor, or -1.
    int WriteAndOpen(const uint8_t* data, size_t size) {
        return Write(data, size) ? ::open(path_.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    }
    const std::string& path() const { return path_; }
    std::string Sibling(const char* name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
    std::string path_;
};

}  // namespace zolp_fuzz
