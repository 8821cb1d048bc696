#include "api/handle.h"

#include <mutex>
#include <unordered_set>

namespace zolp_api {
namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_set<TPlayHandle*> live;
};

// Built on first use and never destroyed, so calls made while the module unloads still find it.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

void RegisterHandle(TPlayHandle* rec) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.live.insert(rec);
}

TPlayHandle* FindHandle(long handle) {
    if (handle == 0) return nullptr;
    TPlayHandle* key = reinterpret_cast<TPlayHandle*>(static_cast<intptr_t>(handle));
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.live.count(key) != 0 ? key : nullptr;
}

TPlayHandle* TakeHandle(long handle) {
    if (handle == 0) return nullptr;
    TPlayHandle* key = reinterpret_cast<TPlayHandle*>(static_cast<intptr_t>(handle));
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.live.erase(key) != 0 ? key : nullptr;
}

}  // namespace zolp_api
