// The debug output channel: one process-wide sink for the library's trace lines.
//
// Silent by default. The environment chooses the sink when the first line is written:
// ZOLP_DEBUG=1 writes to standard error, ZOLP_DEBUG=file:PATH appends to PATH. Text that is
// not plain ASCII is taken as UTF-8 and converted to GBK (code page 936) bytes before it
// reaches the sink, as the host programs of this library expect.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

namespace zolp {

// Writes one piece of text as given (trace lines carry their own "\r\n").
void debug_output(const char* text);
void debug_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// UTF-8 to GBK; the input unchanged when it is ASCII or cannot be converted.
std::string to_gbk(std::string_view utf8);

// A host's log function: receives each piece of text in UTF-8 before the GBK conversion, beside
// the sink. Set from any thread; once set_log_hook returns, the hook it replaced is not running
// and is not called again (so it must not be called from inside a hook). Text written from
// inside the hook, on the hook's thread, is not passed to the hook again.
using LogHook = void (*)(const char* utf8, void* user);
void set_log_hook(LogHook hook, void* user);

// Reads ZOLP_DEBUG again (tests change it at run time).
void debug_reload_from_env();

// Collects every piece of text written while it lives, in GBK bytes as a sink would get it.
// Captures nest; the innermost one receives the text. Meant for tests.
class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::vector<std::string> pieces() const;
    std::string text() const;  // all pieces joined
    bool contains(std::string_view needle) const;
    size_t count(std::string_view piece) const;  // pieces exactly equal to `piece`
    void clear();

    void append(const std::string& piece);  // called by the channel

private:
    std::vector<std::string> pieces_;
};

}  // namespace zolp
