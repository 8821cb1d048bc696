/*
 * Reads the link /proc/self/exe, which Linux points at the running executable, and cuts off the
 * file name.
 */
#include "platform/paths.h"

#include <unistd.h>

#include <climits>

namespace zolp {

std::string host_program_dir() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return std::string();
    // readlink adds no terminator, so n sets the length.
    std::string path(buffer, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace zolp
