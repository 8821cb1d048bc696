// How many file descriptors and threads this process holds, to check that nothing was left
// open or running.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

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

// How many threads of this process run under `name` (as the system shows it).
inline size_t threads_named(const std::string& name) {
    size_t n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string shown;
        if (std::getline(comm, shown) && shown == name) ++n;
    }
    return n;
}

}  // namespace zolp_test
