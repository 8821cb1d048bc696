// The build's programs (zolplay, zolp-mkrec) run from tests: to the end, with their output and
// exit status, or as a child that the test talks to while it runs and reads line by line.
// Both run in the UTC time zone with the null sound output and no display unless `env` sets
// one ("DISPLAY=:5").
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zolp_test {

struct ToolRun {
    int status = -1;
    std::string out;
};

// The shell command line of program `name` of the build with `args`; "" when the build's
// program folder is not known.
inline std::string tool_command(const char* name, const std::string& args, const std::string& env) {
    const char* bin = std::getenv("ZOLP_TEST_BIN");
    if (bin == nullptr) return "";
    return "TZ=UTC ZOLP_AUDIO_OUT=null DISPLAY= " + env + " '" + std::string(bin) + "/" + name +
           "' " + args + " 2>&1";
}

// `env`: assignments that override the defaults, such as "ZOLP_AUDIO_OUT=alsa".
inline ToolRun tool(const char* name, const std::string& args, const std::string& env = "") {
    ToolRun run;
    const std::string cmd = tool_command(name, args, env);
    if (cmd.empty()) return run;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return run;
    char buf[512];
    while (std::fgets(buf, sizeof(buf), p) != nullptr) run.out += buf;
    run.status = pclose(p);
    return run;
}

// A program running beside the test, its standard output and error read line by line. Ended
// (and waited for) when it goes, if it has not ended by itself.
class ToolChild {
public:
    bool start(const char* name, const std::string& args, const std::string& env = "") {
        // The shell becomes env, which becomes the program: the pid is the program's.
        const std::string line = tool_command(name, args, env);
        const std::string cmd = line.empty() ? line : "exec env " + line;
        int fds[2];
        if (cmd.empty() || pipe(fds) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            dup2(fds[1], 1);
            close(fds[1]);
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
        return pid_ > 0;
    }
    // The next line (without its end), waiting at most `timeout_ms` for it; false at the end
    // of the output or when nothing came in time. Lines rewritten in place ("\r") count too.
    bool read_line(std::string* line, int timeout_ms) {
        for (;;) {
            const size_t end = pending_.find_first_of("\r\n");
            if (end != std::string::npos) {
                *line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                if (line->empty()) continue;
                return true;
            }
            pollfd p{out_, POLLIN, 0};
            if (out_ < 0 || poll(&p, 1, timeout_ms) <= 0) return false;
            char buf[512];
            const ssize_t got = read(out_, buf, sizeof(buf));
            if (got <= 0) return false;
            pending_.append(buf, static_cast<size_t>(got));
        }
    }
    // The program's process id; -1 once waited for.
    pid_t pid() const { return pid_; }
    // Its exit status as waitpid tells it once it has ended within `timeout_ms`; -1 (still
    // running) when it has not.
    int wait_for(int timeout_ms) {
        if (pid_ <= 0) return -1;
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        if (fd < 0) return -1;
        pollfd p{fd, POLLIN, 0};
        const bool ended = poll(&p, 1, timeout_ms) > 0;
        close(fd);
        return ended ? wait() : -1;
    }
    // Waits for the program's end; its exit status as waitpid tells it.
    int wait() {
        int status = -1;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
        return status;
    }
    ~ToolChild() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

}  // namespace zolp_test
