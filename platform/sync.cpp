#include "platform/sync.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace zolp {
namespace {

// One waitable kernel-like object. `try_acquire` is called with `mutex` held and takes the
// signal (resets an auto-reset event, takes a semaphore count) when it is there.
class WaitObject {
public:
    virtual ~WaitObject() = default;
    virtual bool try_acquire() = 0;

    uint32_t wait(uint32_t timeout_ms) {
        std::unique_lock<std::mutex> lock(mutex);
        if (timeout_ms == kInfinite) {
            cond.wait(lock, [this] { return try_acquire(); });
            return kWaitObject0;
        }
        bool got = cond.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [this] { return try_acquire(); });
        return got ? kWaitObject0 : kWaitTimeout;
    }

    std::mutex mutex;
    std::condition_variable cond;
};

class EventObject : public WaitObject {
public:
    EventObject(bool manual, bool initial) : manual_(manual), set_(initial) {}
    bool try_acquire() override {
        if (!set_) return false;
        if (!manual_) set_ = false;
        return true;
    }
    void set() {
        std::lock_guard<std::mutex> lock(mutex);
        set_ = true;
        if (manual_)
            cond.notify_all();
        else
            cond.notify_one();
    }
    void reset() {
        std::lock_guard<std::mutex> lock(mutex);
        set_ = false;
    }

private:
    bool manual_;
    bool set_;
};

class SemaphoreObject : public WaitObject {
public:
    SemaphoreObject(long initial, long max) : count_(initial), max_(max) {}
    bool try_acquire() override {
        if (count_ <= 0) return false;
        --count_;
        return true;
    }
    bool release(long n, long* previous) {
        std::lock_guard<std::mutex> lock(mutex);
        if (n <= 0 || count_ > max_ - n) return false;
        if (previous) *previous = count_;
        count_ += n;
        if (n == 1)
            cond.notify_one();
        else
            cond.notify_all();
        return true;
    }

private:
    long count_;
    long max_;
};

// A thread is signalled (for every waiter, like a manual-reset event) once its procedure has
// returned. The std::thread is joined by whoever drops the last reference after it ended, or
// detached when that is the thread itself.
class ThreadObject : public WaitObject {
public:
    ~ThreadObject() override {
        if (!thread.joinable()) return;
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
    bool try_acquire() override { return done_; }
    void finish() {
        std::lock_guard<std::mutex> lock(mutex);
        done_ = true;
        cond.notify_all();
    }
    std::thread thread;

private:
    bool done_ = false;
};

class HandleTable {
public:
    Handle add(std::shared_ptr<WaitObject> object) {
        std::lock_guard<std::mutex> lock(mutex_);
        uintptr_t key = next_;
        next_ += 4;  // keeps values away from small integers a caller might pass by mistake
        objects_.emplace(key, std::move(object));
        return reinterpret_cast<Handle>(key);
    }
    std::shared_ptr<WaitObject> find(Handle handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
        return it == objects_.end() ? nullptr : it->second;
    }
    bool remove(Handle handle) {
        std::shared_ptr<WaitObject> dropped;  // released outside the table lock
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
        if (it == objects_.end()) return false;
        dropped = std::move(it->second);
        objects_.erase(it);
        return true;
    }

private:
    std::mutex mutex_;
    uintptr_t next_ = 0x10000;
    std::unordered_map<uintptr_t, std::shared_ptr<WaitObject>> objects_;
};

HandleTable& table() {
    // Never destroyed: threads of a host program may still close handles while the process
    // runs its exit handlers.
    static HandleTable* t = new HandleTable;
    return *t;
}

template <typename T>
std::shared_ptr<T> find_as(Handle handle) {
    return std::dynamic_pointer_cast<T>(table().find(handle));
}

std::atomic<uint32_t> g_next_thread_id{1};
thread_local uint32_t t_thread_id = 0;

}  // namespace

Handle create_event(bool manual_reset, bool initially_set) {
    return table().add(std::make_shared<EventObject>(manual_reset, initially_set));
}

bool set_event(Handle event) {
    auto e = find_as<EventObject>(event);
    if (!e) return false;
    e->set();
    return true;
}

bool reset_event(Handle event) {
    auto e = find_as<EventObject>(event);
    if (!e) return false;
    e->reset();
    return true;
}

Handle create_semaphore(long initial_count, long max_count) {
    if (max_count <= 0 || initial_count < 0 || initial_count > max_count) return nullptr;
    return table().add(std::make_shared<SemaphoreObject>(initial_count, max_count));
}

bool release_semaphore(Handle semaphore, long count, long* previous_count) {
    auto s = find_as<SemaphoreObject>(semaphore);
    return s && s->release(count, previous_count);
}

Handle create_thread(std::function<unsigned()> proc, uint32_t* thread_id) {
    if (!proc) return nullptr;
    auto object = std::make_shared<ThreadObject>();
    uint32_t id = g_next_thread_id.fetch_add(1);
    // The thread holds a reference of its own, so closing the handle early is harmless.
    std::shared_ptr<ThreadObject> self = object;
    // The lock keeps the new thread from ending (and dropping its reference) before
    // `object->thread` has been assigned.
    std::unique_lock<std::mutex> start_lock(object->mutex);
    try {
        object->thread = std::thread([self, id, proc = std::move(proc)]() mutable {
            t_thread_id = id;
            { std::lock_guard<std::mutex> wait_for_start(self->mutex); }
            proc();
            self->finish();
            self.reset();
        });
    } catch (const std::system_error&) {
        return nullptr;
    }
    start_lock.unlock();
    if (thread_id) *thread_id = id;
    return table().add(object);
}

uint32_t current_thread_id() {
    return t_thread_id;
}

uint32_t wait_for(Handle handle, uint32_t timeout_ms) {
    auto object = table().find(handle);
    if (!object) return kWaitFailed;
    return object->wait(timeout_ms);
}

bool close_handle(Handle handle) {
    return handle != nullptr && table().remove(handle);
}

void set_thread_name(const char* name) {
    char kept[16] = {};
    std::snprintf(kept, sizeof(kept), "%s", name);
    pthread_setname_np(pthread_self(), kept);
}

}  // namespace zolp
