// Waiting for a file to change: a reader at the end of a file that may grow sleeps until the
// file is written to (a change notice from the kernel), until another thread interrupts it, or
// until a time-out.
//
// One thread owns the watch (Watch, Unwatch, Wait); Interrupt may be called from any thread at
// any time. An interrupt or a change that comes while nobody waits is kept: the next Wait
// returns at once, so one between a reader's last look and its wait is never lost.
#pragma once

#include <string>

namespace zolp {

class FileWatch {
public:
    enum class Woken {
        kChanged,      // the file watched was written to, truncated or changed its attributes
        kInterrupted,  // Interrupt was called
        kTimeout,      // the time-out passed first (or no notices and no interrupts can be had)
    };

    FileWatch();
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // Watches `path` for changes instead of what was watched before; false when no change
    // notices can be had for it (the waits then end by interrupts and time-outs only).
    bool Watch(const std::string& path);
    void Unwatch();
    bool Watching() const { return watch_ >= 0; }

    // Until a change of the watched file, an interrupt, or `timeout_ms` (below 0: no limit).
    // What was kept from before counts: it ends the wait at once. An interrupt wins over a
    // change that came with it.
    Woken Wait(int timeout_ms);
    void Interrupt();

private:
    int notices_ = -1;    // the kernel's change notices (inotify), -1 when none
    int watch_ = -1;      // the watch on the file within notices_
    int interrupt_ = -1;  // an event counter written by Interrupt (eventfd), -1 when none
};

}  // namespace zolp
