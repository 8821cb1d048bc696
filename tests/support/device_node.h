// A character device for tests of writers that must leave devices alone.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

namespace zolp_test {

// A node of the null device at `path` when the process may make one (so a writer that went
// wrong would harm only this node); otherwise the system's null device, which a process that
// may not make nodes may not remove either.
inline std::string private_device_node(const std::string& path) {
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return path;
    return "/dev/null";
}

}  // namespace zolp_test
