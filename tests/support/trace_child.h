// For tests of the shared library that read its trace lines: the library chooses its trace
// sink when it is loaded, so the test program runs itself again as a child process that starts
// with ZOLP_DEBUG pointing at a file in a temporary directory, and reads that file.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace zolp_test {

inline std::string& trace_file_path() {
    static std::string path;
    return path;
}

// Everything the library has written on its trace channel so far.
inline std::string trace_text() {
    std::ifstream in(trace_file_path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The trace text written while `fn` runs.
inline std::string trace_of(const std::function<void()>& fn) {
    const size_t before = trace_text().size();
    fn();
    return trace_text().substr(before);
}

// The test program's main: runs the tests in a child with the trace sink set from the start.
inline int run_tests_with_trace_file(int argc, char** argv) {
    const char* sink = std::getenv("ZOLP_DEBUG");
    if (sink != nullptr && std::strncmp(sink, "file:", 5) == 0 && sink[5] != '\0') {
        trace_file_path() = sink + 5;
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    TempDir dir;
    const std::string value = "file:" + dir.file("trace.log");
    setenv("ZOLP_DEBUG", value.c_str(), 1);
    const pid_t child = fork();
    if (child == 0) {
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace zolp_test
