// OutputFile: a file the library writes on a caller's path, there whole or not at all.
//
// The bytes go to a temporary file of its own beside the output (a new name, created with
// O_EXCL); Commit() flushes it to the disk and renames it over the output. Until then the
// output is untouched, and a failure, a cancel or the destructor removes the temporary file
// only, never a file the writer did not create.
//
// Open() refuses, before anything is written:
// - a path that exists and is not a regular file (a device, a folder, a fifo, a socket, or a
//   link to one of those or to nothing);
// - an existing file the caller may not write, or one that allows writing to nobody (its mode
//   has no write bit: even a process that could write it leaves it as it is);
// - a path that is one of the call's inputs (same device and inode: names, links and hard
//   links alike).
// A link to a regular file is written through: the file it names is replaced, in that file's
// folder, and the link stays. A replaced file keeps its permission bits (and its owner and
// group where the process may give them); a new file gets 0666 less the umask, as any created
// file does.
//
// One thread uses an object; objects are independent of each other.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace zolp {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Checks `path` against the rules above and creates the temporary file. `input_paths` and
    // `input_fds` name what the call reads. On refusal `error` says why (the path in it).
    bool Open(const std::string& path, const std::vector<std::string>& input_paths,
              std::string* error, const std::vector<int>& input_fds = {});

    // The temporary file, open for reading and writing at offset 0; -1 before Open.
    int fd() const { return fd_; }
    // Its name, for writers that open it by name (the MP4 muxer).
    const std::string& temp_path() const { return temp_; }
    // The file that Commit() replaces (the target of a link to it).
    const std::string& target() const { return target_; }

    // Writes all `size` bytes at the current offset; false on any error.
    bool Write(const void* data, size_t size);
    // A stdio stream on the temporary file, made on the first call and owned here; null when it
    // cannot be made. Once it is made, write through it only.
    std::FILE* Stream();

    // Flushes, closes and renames the temporary file over the output. False (the temporary
    // file removed, the output as it was) when any of that fails.
    bool Commit(std::string* error);
    // Removes the temporary file; the output stays as it was. Done by the destructor unless
    // Commit() succeeded.
    void Discard();

private:
    bool CloseTemp();

    std::string target_;
    std::string temp_;
    int fd_ = -1;
    std::FILE* stream_ = nullptr;
    bool replaces_ = false;  // the target existed when it was checked
    bool committed_ = false;
};

// True, with `error` saying so, when `path` names (by name, link or hard link) an existing file
// that is one of `files`: the check Open makes of its inputs, for a caller that refuses such a
// path before it reaches a writer.
bool refuse_one_of(const std::string& path, const std::vector<std::string>& files,
                   std::string* error);

// The whole of `size` bytes at `data` as the file `path`, through an OutputFile.
bool write_whole_file(const std::string& path, const std::vector<std::string>& input_paths,
                      const void* data, size_t size, std::string* error);

}  // namespace zolp
