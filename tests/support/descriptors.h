// How many file descriptors and threads this process holds, to check that nothing was left
// open or running.
#pragma once

#include <cstddef>
#include <filesystem>

namespace zolp_test {

inline size_t entries_of(const char* folder) {
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(folder);
         it != std::filesystem::directory_iterator(); ++it)
        ++n;
    return n;
}

inline size_t open_descriptors() {
    return entries_of("/proc/self/fd");
}

inline size_t running_threads() {
    return entries_of("/proc/self/task");
}

}  // namespace zolp_test
