// The viewer's keys from a terminal: when standard input is one, it is set to hand over each
// key as it is pressed, without echo, and set back as it was when the reader goes (also when
// the program is ended by a signal). Main thread only.
#pragma once

#include <termios.h>

#include <string>

#include "viewer_control.h"

namespace zolplay {

class TerminalKeys {
public:
    TerminalKeys();
    ~TerminalKeys();
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;

    // Whether keys come from a terminal.
    bool Active() const { return active_; }
    // The next key pressed, waiting at most `timeout_ms` for one; Key::kNone when none came.
    Key Next(int timeout_ms);

private:
    bool active_ = false;
    struct termios saved_ {};
    std::string pending_;  // bytes read and not yet taken as keys
};

// The key a terminal's bytes at the start of `bytes` stand for, and how many bytes it takes
// (0 when more bytes are needed to tell).
Key terminal_key(const std::string& bytes, size_t* used);

}  // namespace zolplay
