#include "playsdk/support/event_hub.h"

#include <map>
#include <memory>
#include <mutex>

namespace zolp::events {
namespace {

struct Registration {
    ZOLP_EventCallBack callback = nullptr;
    void* user = nullptr;
    std::recursive_mutex calling;  // held around each call of the callback
};

struct Table {
    std::mutex mutex;
    std::map<long, std::shared_ptr<Registration>> entries;
};

Table& table() {
    static Table* t = new Table;  // players may emit while the module unloads
    return *t;
}

// Waits for a call of the registration on another thread to end.
void drain(const std::shared_ptr<Registration>& old) {
    if (old) std::lock_guard<std::recursive_mutex> wait(old->calling);
}

}  // namespace

void Set(long handle, ZOLP_EventCallBack callback, void* user) {
    std::shared_ptr<Registration> old;
    {
        Table& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.entries.find(handle);
        if (it != t.entries.end()) {
            old = it->second;
            t.entries.erase(it);
        }
        if (callback != nullptr) {
            auto reg = std::make_shared<Registration>();
            reg->callback = callback;
            reg->user = user;
            t.entries[handle] = reg;
        }
    }
    drain(old);
}

void Forget(long handle) {
    Set(handle, nullptr, nullptr);
}

void Emit(long handle, int event, long value, const char* text) {
    std::shared_ptr<Registration> reg;
    {
        Table& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.entries.find(handle);
        if (it == t.entries.end()) return;
        reg = it->second;
    }
    std::lock_guard<std::recursive_mutex> calling(reg->calling);
    // Replaced or removed meanwhile: the caller of Set is waiting for exactly this lock.
    {
        Table& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.entries.find(handle);
        if (it == t.entries.end() || it->second != reg) return;
    }
    reg->callback(handle, event, value, text, reg->user);
}

}  // namespace zolp::events
