// zolplay's progress while it plays: on a terminal one line rewritten in place at most 4 times a
// second; otherwise a plain line whenever it changed, at most once every `plain_gap`. Lines of
// their own (what a key did, the last word) go below it. Main thread only.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace zolplay {

class ProgressLine {
public:
    explicit ProgressLine(std::chrono::milliseconds plain_gap) : plain_gap_(plain_gap) {}

    void Show(const std::string& line) {
        const auto now = std::chrono::steady_clock::now();
        const auto gap = terminal_ ? std::chrono::milliseconds(250) : plain_gap_;
        if (printed_ && now - last_print_ < gap) return;
        if (!terminal_ && line == last_line_) return;  // plain lines only when something moved
        if (terminal_)
            std::printf("\r%s   ", line.c_str());
        else
            std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        last_line_ = line;
        last_print_ = now;
        printed_ = true;
    }
    // A line of its own below the progress, which starts again after it.
    void Say(const std::string& line) {
        Finish();
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        printed_ = false;
        last_line_.clear();
    }
    // Ends the progress line on a terminal.
    void Finish() {
        if (terminal_ && printed_) std::printf("\n");
    }

private:
    const bool terminal_ = isatty(STDOUT_FILENO) != 0;
    const std::chrono::milliseconds plain_gap_;
    bool printed_ = false;
    std::string last_line_;
    std::chrono::steady_clock::time_point last_print_;
};

}  // namespace zolplay
