// How many file descriptors this process holds, to check that nothing was left open.
#pragma once

#include <cstddef>
#include <filesystem>

namespace zolp_test {

inline size_t open_descriptors() {
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd");
         it != std::filesystem::directory_iterator(); ++it)
        ++n;
    return n;
}

}  // namespace zolp_test
