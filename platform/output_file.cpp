/*
 * Replaces a file by building its new contents under a temporary name in the same folder and
 * renaming that over it. Open resolves the path to a target, checks it and creates the temporary
 * file; the bytes then come through Write, the stdio stream or the bare descriptor, and Commit
 * syncs, closes and renames. A non-empty temp_ with committed_ false marks a file that Discard
 * must unlink, which is where failures in Commit and the destructor end.
 */
#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace zolp {

namespace {

std::string errno_text(int err) {
    return std::strerror(err);
}

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISFIFO(mode)) return "a fifo";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// The file a write to `path` replaces: `path` itself, or the file a link names.
bool resolve_target(const std::string& path, std::string* target, std::string* error) {
    struct stat st;
    // lstat looks at the link itself, so ENOENT means the name is free; a link to nothing passes
    // here and fails in realpath.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            *error = "cannot look at " + path + ": " + errno_text(errno);
            return false;
        }
        *target = path;  // a new file
        return true;
    }
    if (!S_ISLNK(st.st_mode)) {
        *target = path;
        return true;
    }
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        *error = path + " is a link to nothing that can be written (" + errno_text(errno) + ")";
        return false;
    }
    *target = resolved;
    return true;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

constexpr const char* kOneOfTheFilesRead = " is one of the files read";

// True when one of `paths` names the file `st` describes.
bool is_one_of(const struct stat& st, const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
        struct stat p_st;
        if (::stat(p.c_str(), &p_st) == 0 && same_file(p_st, st)) return true;
    }
    return false;
}

// A name beside `target` that no other writer uses: a dot, the output's name (cut so the
// whole stays within a file name's length), a number of this process, ".part".
std::string temp_name_for(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    // At most 120 bytes of the name are kept: with two dots, 12 hex digits and ".part" the result
    // is no longer than 139.
    const std::string base = target.substr(folder.size()).substr(0, 120);
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    // The counter keeps two calls within one clock tick apart. A clash with a file already there
    // is still possible, and Open then tries another name.
    const unsigned long long mix = (static_cast<unsigned long long>(::getpid()) << 32) ^
                                   static_cast<unsigned long long>(now) ^
                                   (static_cast<unsigned long long>(++counter) * 0x9E3779B9u);
    char tag[32];
    std::snprintf(tag, sizeof(tag), "%012llx", mix & 0xFFFFFFFFFFFFull);
    return folder + "." + base + "." + tag + ".part";
}

std::string folder_of(const std::string& target) {
    const size_t slash = target.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : target.substr(0, slash);
}

}  // namespace

OutputFile::~OutputFile() {
    Discard();
}

bool OutputFile::Open(const std::string& path, const std::vector<std::string>& input_paths,
                      std::string* error, const std::vector<int>& input_fds) {
    std::string local_error;
    if (error == nullptr) error = &local_error;
    Discard();
    // A reused object may carry true from an earlier Commit, and Discard would then leave the new
    // temporary file behind.
    committed_ = false;
    if (path.empty()) {
        *error = "no output path";
        return false;
    }
    std::string target;
    if (!resolve_target(path, &target, error)) return false;

    struct stat st;
    replaces_ = ::stat(target.c_str(), &st) == 0;
    if (!replaces_ && errno != ENOENT) {
        *error = "cannot look at " + path + ": " + errno_text(errno);
        return false;
    }
    if (replaces_) {
        if (!S_ISREG(st.st_mode)) {
            *error = path + " is " + kind_of(st.st_mode) + ", not a file to write";
            return false;
        }
        if (::access(target.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0) {
            *error = path + " is read-only: it is not replaced";
            return false;
        }
        bool input = is_one_of(st, input_paths);
        for (int in : input_fds) {
            struct stat in_st;
            // Comparing open descriptors finds an input even when no name for it was given;
            // negative ones are skipped.
            if (in >= 0 && ::fstat(in, &in_st) == 0 && same_file(in_st, st)) input = true;
        }
        if (input) {
            *error = path + kOneOfTheFilesRead;
            return false;
        }
    }

    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temp_ = temp_name_for(target);
        do {
            fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd_ < 0 && errno == EINTR);
        // Another name helps just when this one was taken; other errors end the tries at once.
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        *error = "cannot create a file in " + folder_of(target) + ": " + errno_text(errno);
        // After EEXIST the name is another writer's file; clearing it keeps Discard from unlinking
        // that.
        temp_.clear();
        return false;
    }
    if (replaces_) {
        // The owner may be given only by a privileged process; where it cannot, the new file
        // is the caller's, as a file the caller writes anew would be.
        if (::fchown(fd_, st.st_uid, st.st_gid) != 0) {
            // kept as created
        }
        // fchmod ignores the umask; the mask drops set-id and sticky bits, so 04755 becomes 0755.
        if (::fchmod(fd_, st.st_mode & 0777) != 0) {
            // kept as created: 0666 less the umask
        }
    }
    target_ = target;
    return true;
}

bool OutputFile::Write(const void* data, size_t size) {
    // Bytes written past the stream's buffer could land out of order.
    if (fd_ < 0 || stream_ != nullptr) return false;
    const auto* p = static_cast<const unsigned char*>(data);
    // write may take fewer bytes than asked: if 4 of 10 go, p moves by 4 and 6 remain.
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::FILE* OutputFile::Stream() {
    // The stream takes over the descriptor, while fd_ keeps its number for fsync.
    if (stream_ == nullptr && fd_ >= 0) stream_ = ::fdopen(fd_, "wb");
    return stream_;
}

// fclose closes the descriptor too, so just one of the two closes runs. Both fields are reset even
// on failure, since the number may soon belong to another file.
bool OutputFile::CloseTemp() {
    bool ok = true;
    if (stream_ != nullptr) {
        ok = std::fclose(stream_) == 0;
    } else if (fd_ >= 0) {
        ok = ::close(fd_) == 0;
    }
    stream_ = nullptr;
    fd_ = -1;
    return ok;
}

bool OutputFile::Commit(std::string* error) {
    std::string local_error;
    if (error == nullptr) error = &local_error;
    if (fd_ < 0) {
        *error = "the output is not open";
        return false;
    }
    // The first failure's reason is the one told.
    int failure = 0;
    // ferror can report an older failure without setting errno; with errno cleared first, EIO
    // stands in for it.
    errno = 0;
    if (stream_ != nullptr && (std::fflush(stream_) != 0 || std::ferror(stream_)))
        failure = errno != 0 ? errno : EIO;
    // fflush had to come first: it hands stdio's buffer to the kernel, and fsync writes out just
    // what the kernel has.
    if (failure == 0 && ::fsync(fd_) != 0) failure = errno;
    if (!CloseTemp() && failure == 0) failure = errno;
    if (failure != 0) {
        *error = "cannot write " + target_ + ": " + errno_text(failure);
        Discard();
        return false;
    }
    // What stands at the output now must still be a file to replace.
    struct stat st;
    // target_ had its links resolved in Open, so a link here is new and is refused; a missing
    // target is no obstacle.
    if (::lstat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *error = target_ + " has become " + kind_of(st.st_mode) + ": it is not replaced";
        Discard();
        return false;
    }
    // Both names are in one folder, so readers find either the old file or the whole new one.
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        *error = "cannot replace " + target_ + ": " + errno_text(errno);
        Discard();
        return false;
    }
    committed_ = true;
    temp_.clear();
    return true;
}

void OutputFile::Discard() {
    CloseTemp();
    if (!temp_.empty() && !committed_) ::unlink(temp_.c_str());
    temp_.clear();
}

bool refuse_one_of(const std::string& path, const std::vector<std::string>& files,
                   std::string* error) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !is_one_of(st, files)) return false;
    if (error != nullptr) *error = path + kOneOfTheFilesRead;
    return true;
}

bool write_whole_file(const std::string& path, const std::vector<std::string>& input_paths,
                      const void* data, size_t size, std::string* error) {
    std::string local_error;
    if (error == nullptr) error = &local_error;
    OutputFile out;
    if (!out.Open(path, input_paths, error)) return false;
    if (!out.Write(data, size)) {
        *error = "cannot write " + path + ": " + errno_text(errno);
        // The destructor of out removes the temporary file.
        return false;
    }
    return out.Commit(error);
}

}  // namespace zolp
