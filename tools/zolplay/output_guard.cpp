/*
 * Keeps the commands from writing over footage. A command first has its options and the output's
 * name taken out of its words, then asks for a refusal before it writes. That refusal judges an
 * existing path by what it is and what it holds, and an empty string lets the write go ahead.
 */
#include "output_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file_facts.h"

namespace zolplay {

// The words kept are swapped in only at the end, so `args` is unchanged after a failure, though
// `out` may already be partly filled.
bool take_output_options(std::vector<std::string>* args, OutputChoice* out, std::string* why) {
    std::vector<std::string> kept;
    for (size_t i = 0; i < args->size(); ++i) {
        const std::string& a = (*args)[i];
        if (i > 0 && a == "--force") {
            out->force = true;
        } else if (i > 0 && a == "-o") {
            if (i + 1 >= args->size()) {
                *why = "-o needs the name of the file to write";
                return false;
            }
            if (out->named) {
                *why = "-o is given twice";
                return false;
            }
            // The next word is the name, whatever it looks like, even "--force".
            out->path = (*args)[++i];
            out->named = true;
        } else {
            kept.push_back(a);
        }
    }
    args->swap(kept);
    return true;
}

void take_positional_output(std::vector<std::string>* files, OutputChoice* choice) {
    if (choice->named || files->empty()) return;
    choice->path = files->back();
    files->pop_back();
}

std::string output_refusal(const std::string& path, bool force) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return "";  // a new file
    const std::string refusing = ": refusing to write over it";
    // A link to nothing counts as there: writing would make its target.
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return path + " is a directory" + refusing;
        // Devices and pipes are never opened here: a read from a pipe would wait.
        if (!S_ISREG(st.st_mode)) return path + " is not a regular file" + refusing;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return path + " cannot be read to tell what it holds (" + std::strerror(errno) + ")" +
                   refusing;
        const char* kind = content_kind(fd);
        ::close(fd);
        // Stands before the test of `force`, so --force does not replace a recording, block file
        // or media file.
        if (kind != nullptr) return path + " is a " + kind + refusing;
    }
    if (!force) return path + " exists: give --force to replace it";
    return "";
}

// Prints the reason itself; the caller only has to stop.
bool output_allowed(const OutputChoice& choice) {
    const std::string why = output_refusal(choice.path, choice.force);
    if (why.empty()) return true;
    std::fprintf(stderr, "zolplay: %s\n", why.c_str());
    return false;
}

}  // namespace zolplay
