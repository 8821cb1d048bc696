/*
 * Sends trace text first to the host's hook, as given, and then to one destination: the newest
 * DebugCapture if there is one, otherwise the sink chosen by ZOLP_DEBUG. Text for captures and
 * sinks is converted from UTF-8 to GBK. One mutex in the Channel guards the sink, the converter
 * and the captures' contents; the hook has its own lock and runs before that mutex is taken.
 */
#include "platform/debug_output.h"

#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace zolp {
namespace {

enum class SinkKind { kUnset, kNone, kStderr, kFile };

struct Channel {
    std::mutex mutex;
    SinkKind kind = SinkKind::kUnset;
    std::string path;
    std::vector<DebugCapture*> captures;
    iconv_t to_gbk = reinterpret_cast<iconv_t>(-1);
    bool iconv_tried = false;
};

Channel& channel() {
    static Channel* c = new Channel;  // outlives the static objects that trace at unload
    return *c;
}

// Unset, empty or "0" means no output, "file:PATH" appends to PATH, and anything else, including a
// bare "file:", means stderr. The caller holds the channel mutex.
void read_env_locked(Channel& c) {
    const char* v = std::getenv("ZOLP_DEBUG");
    c.kind = SinkKind::kNone;
    c.path.clear();
    if (v == nullptr || *v == '\0' || std::strcmp(v, "0") == 0) return;
    if (std::strncmp(v, "file:", 5) == 0 && v[5] != '\0') {
        c.kind = SinkKind::kFile;
        c.path = v + 5;
    } else {
        c.kind = SinkKind::kStderr;
    }
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char ch) { return (static_cast<unsigned char>(ch) & 0x80) == 0; });
}

// Falls back to the unchanged UTF-8 when the converter cannot be opened or the conversion fails,
// so no text is lost. ASCII is the same in GBK and skips the converter.
std::string convert_locked(Channel& c, std::string_view utf8) {
    if (is_ascii(utf8)) return std::string(utf8);
    if (!c.iconv_tried) {
        c.iconv_tried = true;
        c.to_gbk = iconv_open("GBK", "UTF-8");
    }
    if (c.to_gbk == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
    // Resets the converter, which may hold state from an earlier call that failed.
    iconv(c.to_gbk, nullptr, nullptr, nullptr, nullptr);
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in_p = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size();
    char* out_p = out.data();
    size_t out_left = out.size();
    if (iconv(c.to_gbk, &in_p, &in_left, &out_p, &out_left) == static_cast<size_t>(-1))
        return std::string(utf8);
    // Cuts off the unused space: a 3-byte character gets a buffer of 10, leaves 8 and yields 2
    // bytes.
    out.resize(out.size() - out_left);
    return out;
}

// The host's log hook: held shared while it runs, exclusively while it changes.
struct Hook {
    std::shared_mutex mutex;
    LogHook hook = nullptr;
    void* user = nullptr;
};

Hook& log_hook() {
    static Hook* h = new Hook;  // outlives the static objects that trace at unload
    return *h;
}

thread_local bool t_in_hook = false;

void pass_to_hook(const char* text) {
    // Text traced from inside the hook skips the hook, which prevents endless recursion and a
    // second shared lock on the same thread. It still reaches the capture or sink.
    if (t_in_hook) return;
    Hook& h = log_hook();
    std::shared_lock<std::shared_mutex> lock(h.mutex);
    if (h.hook == nullptr) return;
    t_in_hook = true;
    h.hook(text, h.user);
    t_in_hook = false;
}

}  // namespace

void set_log_hook(LogHook hook, void* user) {
    Hook& h = log_hook();
    // Waits for running hooks to return, so afterwards the old `user` is no longer in use. Must
    // not be called from inside the hook.
    std::unique_lock<std::shared_mutex> lock(h.mutex);
    h.hook = hook;
    h.user = user;
}

std::string to_gbk(std::string_view utf8) {
    Channel& c = channel();
    std::lock_guard<std::mutex> lock(c.mutex);
    return convert_locked(c, utf8);
}

void debug_reload_from_env() {
    Channel& c = channel();
    std::lock_guard<std::mutex> lock(c.mutex);
    read_env_locked(c);
}

void debug_output(const char* text) {
    if (text == nullptr) return;
    pass_to_hook(text);
    Channel& c = channel();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.kind == SinkKind::kUnset) read_env_locked(c);
    // Checked before converting, so disabled tracing costs little.
    if (c.kind == SinkKind::kNone && c.captures.empty()) return;
    std::string bytes = convert_locked(c, text);
    if (!c.captures.empty()) {
        c.captures.back()->append(bytes);
        return;
    }
    if (c.kind == SinkKind::kStderr) {
        std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    } else if (c.kind == SinkKind::kFile) {
        if (FILE* f = std::fopen(c.path.c_str(), "ab")) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
}

void debug_printf(const char* format, ...) {
    char stack_buffer[1024];
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first vsnprintf uses up `args`; the copy serves the second pass when the text does not
    // fit. 1023 characters still fit, 1024 do not.
    va_copy(copy, args);
    int n = std::vsnprintf(stack_buffer, sizeof(stack_buffer), format, args);
    va_end(args);
    if (n < 0) {
        va_end(copy);
        return;
    }
    if (static_cast<size_t>(n) < sizeof(stack_buffer)) {
        va_end(copy);
        debug_output(stack_buffer);
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, copy);
    va_end(copy);
    big.resize(static_cast<size_t>(n));
    debug_output(big.c_str());
}

DebugCapture::DebugCapture() {
    Channel& c = channel();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.captures.push_back(this);
}

// Removes this capture by address, so captures may end in any order.
DebugCapture::~DebugCapture() {
    Channel& c = channel();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.captures.erase(std::remove(c.captures.begin(), c.captures.end(), this), c.captures.end());
}

// Takes no lock because debug_output calls it with the channel mutex held.
void DebugCapture::append(const std::string& piece) {
    pieces_.push_back(piece);
}

std::vector<std::string> DebugCapture::pieces() const {
    std::lock_guard<std::mutex> lock(channel().mutex);
    return pieces_;
}

std::string DebugCapture::text() const {
    std::lock_guard<std::mutex> lock(channel().mutex);
    std::string all;
    for (const auto& p : pieces_) all += p;
    return all;
}

// text() does the locking; taking the mutex here as well would deadlock. A match may span several
// pieces, whereas count compares whole pieces.
bool DebugCapture::contains(std::string_view needle) const {
    return text().find(needle) != std::string::npos;
}

size_t DebugCapture::count(std::string_view piece) const {
    std::lock_guard<std::mutex> lock(channel().mutex);
    return static_cast<size_t>(std::count(pieces_.begin(), pieces_.end(), piece));
}

void DebugCapture::clear() {
    std::lock_guard<std::mutex> lock(channel().mutex);
    pieces_.clear();
}

}  // namespace zolp
