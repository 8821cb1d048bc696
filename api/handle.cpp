/*
 * Tracks which handle values are live and how many calls run on each record, so that a record is
 * given up for freeing only when its count is 0. A HandleCall raises the count and lowers it
 * again; TakeHandle removes the record, then waits. One mutex guards the set, the counts and the
 * serials.
 */
#include "api/handle.h"

#include <condition_variable>
#include <mutex>
#include <unordered_set>

namespace zolp_api {
namespace {

struct Registry {
    std::mutex mutex;
    std::condition_variable call_ended;  // a record's call count fell to 0
    std::unordered_set<TPlayHandle*> live;
    uint64_t last_serial = 0;
};

// Built on first use and never destroyed, so calls made while the module unloads still find it.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

TPlayHandle* RecordOf(long handle) {
    return reinterpret_cast<TPlayHandle*>(static_cast<intptr_t>(handle));
}

}  // namespace

void RegisterHandle(TPlayHandle* rec) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Raised before use, so the first record gets 1 and 0 stays free to mean no serial.
    if (rec->nSerial == 0) rec->nSerial = ++r.last_serial;
    r.live.insert(rec);
}

uint64_t HandleSerial(long handle) {
    if (handle == 0) return 0;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.live.find(RecordOf(handle));
    return it == r.live.end() ? 0 : (*it)->nSerial;
}

HandleCall::HandleCall(HandleRef handle) {
    if (handle.value == 0) return;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.live.find(RecordOf(handle.value));
    if (it == r.live.end()) return;
    // If a kept reference has serial 5 and the address now belongs to serial 9, rec_ stays null.
    if (handle.serial != 0 && (*it)->nSerial != handle.serial) return;  // a later record
    rec_ = *it;
    ++rec_->nCalls;
}

HandleCall::~HandleCall() {
    if (rec_ == nullptr) return;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (--rec_->nCalls == 0) r.call_ended.notify_all();
}

std::unique_ptr<TPlayHandle> TakeHandle(long handle) {
    if (handle == 0) return nullptr;
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    TPlayHandle* rec = RecordOf(handle);
    if (r.live.erase(rec) == 0) return nullptr;
    // The wait releases the mutex, which ~HandleCall needs to lower the count. With two calls
    // running it goes 2, 1, 0, and only the last one notifies.
    r.call_ended.wait(lock, [rec] { return rec->nCalls == 0; });
    return std::unique_ptr<TPlayHandle>(rec);
}

}  // namespace zolp_api
