/*
 * Turns the bytes a terminal sends into viewer keys, and holds the terminal out of line mode and
 * without echo while it does so. The constructor saves the settings, changes them and then
 * installs signal handlers; the destructor puts the saved settings back. Next() alternates between
 * decoding what is in pending_ and reading more, and terminal_key() decides from the bytes alone.
 * The two work together through the used count: zero sends Next() to the terminal, while a count
 * with Key::kNone means bytes to drop. The file-level copy of the settings exists because a signal
 * handler cannot reach the object.
 */
#include "terminal_keys.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace zolplay {
namespace {

// The terminal's settings to restore when a signal ends the program while keys are read.
struct termios g_saved;
// Set once the changed settings are in force and cleared after they are undone. The handler reads
// it, hence volatile sig_atomic_t.
volatile sig_atomic_t g_raw = 0;

// Puts the terminal back, then raises the same signal with its default action, so the process
// still ends by that signal and its parent sees so. Without the first step the shell would be left
// without echo.
void restore_and_die(int sig) {
    if (g_raw != 0) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

// Looks only at the first key in the bytes, so several keys read at once are taken by repeated
// calls: "+q" gives kFaster with 1 byte used, then kQuit.
Key terminal_key(const std::string& b, size_t* used) {
    *used = 0;
    if (b.empty()) return Key::kNone;
    if (b[0] == '\x1b') {
        // An arrow is ESC [ A..D (or ESC O A..D); ESC alone quits.
        if (b.size() == 1) return Key::kNone;
        // Only the ESC is taken here, and the byte after it stays for the next call: ESC followed
        // by x quits with one byte used.
        if (b[1] != '[' && b[1] != 'O') {
            *used = 1;
            return Key::kQuit;
        }
        // ESC [ may have been split between two reads; with nothing used, Next() keeps both bytes
        // until the third arrives.
        if (b.size() < 3) return Key::kNone;
        *used = 3;
        switch (b[2]) {
            case 'A':
                return Key::kUp;
            case 'B':
                return Key::kDown;
            case 'C':
                return Key::kRight;
            case 'D':
                return Key::kLeft;
            default:
                break;
        }
        // Another sequence (a function key): passed over up to its final byte.
        size_t end = 2;
        while (end < b.size() && !(b[end] >= '@' && b[end] <= '~' && end > 2)) ++end;
        if (end >= b.size()) return Key::kNone;
        *used = end + 1;
        return Key::kNone;
    }
    *used = 1;
    // One byte is used even when it stands for no key, so that Next() drops it and goes on instead
    // of meeting it again.
    switch (b[0]) {
        case 'q':
            return Key::kQuit;
        case ' ':
            return Key::kPause;
        case '.':
            return Key::kStep;
        case ',':
            return Key::kStepBack;
        // Both characters speed up; on many keyboards they share a key, so Shift is not needed.
        case '+':
        case '=':
            return Key::kFaster;
        case '-':
            return Key::kSlower;
        case 's':
            return Key::kSnapshot;
        case 'm':
            return Key::kSound;
        default:
            return Key::kNone;
    }
}

TerminalKeys::TerminalKeys() {
    // When input is a pipe or a file nothing is changed and active_ stays false, which makes
    // Next() answer without reading.
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    struct termios raw = saved_;
    // Without ICANON a key arrives before Enter is pressed. ISIG is left as it was, so Ctrl-C
    // still raises SIGINT where the terminal had that on.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // One byte is enough for read() to return, with no timer; the waiting is done by poll() in
    // Next().
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // The handler's copy must be complete before g_raw is set, because the handler restores from
    // it whenever the flag is on.
    g_saved = saved_;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
    g_raw = 1;
    active_ = true;
    // Installed last, when the saved settings and the flag are in place. The handlers stay after
    // the destructor; with g_raw cleared they only pass the signal on to its default action.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, restore_and_die);
}

TerminalKeys::~TerminalKeys() {
    // Nothing to undo when the constructor left the terminal as it was.
    if (g_raw == 0) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    g_raw = 0;
}

// Decodes before it polls, so keys left over from an earlier read come out at once, one for each
// call.
Key TerminalKeys::Next(int timeout_ms) {
    for (;;) {
        size_t used = 0;
        const Key key = terminal_key(pending_, &used);
        if (used > 0) {
            pending_.erase(0, used);
            if (key != Key::kNone) return key;
            continue;
        }
        // Returns without waiting, so a caller that loops must pace itself, as play_headless()
        // does with its own 50 ms sleep.
        if (!active_) return Key::kNone;
        pollfd p{STDIN_FILENO, POLLIN, 0};
        // A lone ESC is told from the start of an arrow by the pause after it.
        const int wait = pending_ == "\x1b" ? 50 : timeout_ms;
        // A timeout and a failed poll, such as one interrupted by a signal, are treated alike.
        // With a lone ESC pending, either one settles it as the quit key.
        if (poll(&p, 1, wait) <= 0) {
            if (pending_ == "\x1b") {
                pending_.clear();
                return Key::kQuit;
            }
            return Key::kNone;
        }
        char buf[64];
        const ssize_t got = read(STDIN_FILENO, buf, sizeof(buf));
        if (got <= 0) {
            active_ = false;  // the terminal went away
            return Key::kNone;
        }
        // The timeout then drops to zero, so bytes that make no key do not start the caller's wait
        // again; only a lone ESC still gets its 50 ms.
        pending_.append(buf, static_cast<size_t>(got));
        timeout_ms = 0;
    }
}

}  // namespace zolplay
