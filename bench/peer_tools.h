// The peers the real-time benchmark compares with: other programs run as children of the
// benchmark (so they share its CPUs), several at once, their CPU time read back.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"

extern char** environ;

namespace zolp_bench {

// Starts `copies` runs of `argv` at once, each writing its output into the file `log`, and
// waits for them all; the CPU ms they took together, negative when one could not start or
// failed. The children inherit this thread's CPU affinity.
inline double run_copies_cpu_ms(const std::vector<std::string>& argv, int copies,
                                const std::string& log) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const double c0 = children_cpu_ms();
    std::vector<pid_t> children;
    bool ok = true;
    for (int i = 0; i < copies; ++i) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
            ok = false;
            break;
        }
        children.push_back(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    for (pid_t pid : children) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ok = false;
    }
    return ok ? children_cpu_ms() - c0 : -1;
}

// CPU ms per picture of `copies` runs at once of a player command that shows `frames` pictures
// each: `whole` shows them all, `one` the same stopped after the first picture, whose cost
// (the start-up) is taken off. Negative when a run failed.
inline double copies_ms_per_picture(const std::vector<std::string>& whole,
                                    const std::vector<std::string>& one, int copies, int frames,
                                    const std::string& log) {
    const double all = run_copies_cpu_ms(whole, copies, log);
    const double start = run_copies_cpu_ms(one, copies, log);
    if (all < 0 || start < 0 || frames < 2) return -1;
    return std::max(0.0, all - start) / (static_cast<double>(copies) * (frames - 1));
}

}  // namespace zolp_bench
