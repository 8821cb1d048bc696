#include "platform/file_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/clock.h"

namespace zolp {

namespace {

// Reads what a non-blocking descriptor holds, so its level is clear again.
void drain(int fd) {
    alignas(struct inotify_event) char buffer[4096];
    while (read(fd, buffer, sizeof(buffer)) > 0) {
    }
}

}  // namespace

FileWatch::FileWatch() {
    interrupt_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

FileWatch::~FileWatch() {
    Unwatch();
    if (interrupt_ >= 0) close(interrupt_);
}

bool FileWatch::Watch(const std::string& path) {
    Unwatch();
    notices_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notices_ < 0) return false;
    // Appends and truncations are modifications; a writer that closes or a file whose size is
    // set by other means tells as well.
    watch_ = inotify_add_watch(notices_, path.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB);
    if (watch_ < 0) {
        Unwatch();
        return false;
    }
    return true;
}

void FileWatch::Unwatch() {
    if (notices_ >= 0) close(notices_);  // the watch goes with it
    notices_ = -1;
    watch_ = -1;
}

FileWatch::Woken FileWatch::Wait(int timeout_ms) {
    const double deadline = monotonic_ms() + timeout_ms;
    for (;;) {
        struct pollfd fds[2];
        nfds_t count = 0;
        if (interrupt_ >= 0) fds[count++] = {interrupt_, POLLIN, 0};
        const nfds_t notices_at = count;
        if (notices_ >= 0) fds[count++] = {notices_, POLLIN, 0};
        int wait_ms = -1;
        if (timeout_ms >= 0) {
            const double left = deadline - monotonic_ms();
            wait_ms = left > 0 ? static_cast<int>(left + 0.999) : 0;
        }
        if (count == 0) {
            // Nothing can end the wait early: wait out the time-out (never without limit).
            if (wait_ms > 0) sleep_ms(static_cast<uint32_t>(wait_ms));
            return Woken::kTimeout;
        }
        const int ready = poll(fds, count, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            // Cannot wait on the descriptors: wait out the time-out rather than spin.
            if (wait_ms > 0) sleep_ms(static_cast<uint32_t>(wait_ms));
            return Woken::kTimeout;
        }
        if (ready == 0) return Woken::kTimeout;
        const bool interrupted = interrupt_ >= 0 && (fds[0].revents & POLLIN) != 0;
        const bool changed = notices_at < count && (fds[notices_at].revents & POLLIN) != 0;
        if (interrupted) drain(interrupt_);
        if (changed) drain(notices_);
        if (interrupted) return Woken::kInterrupted;
        if (changed) return Woken::kChanged;
        // Only an error or a hang-up on a descriptor: it will not end a wait again.
        if (notices_at < count && fds[notices_at].revents != 0) {
            Unwatch();
        } else {
            if (wait_ms > 0) sleep_ms(static_cast<uint32_t>(wait_ms));
            return Woken::kTimeout;
        }
    }
}

void FileWatch::Interrupt() {
    if (interrupt_ < 0) return;
    const uint64_t one = 1;
    // A full counter still wakes the waiter; nothing else can fail here.
    ssize_t written = write(interrupt_, &one, sizeof(one));
    (void)written;
}

}  // namespace zolp
