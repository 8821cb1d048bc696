// FileTime: a time of the recorder's files, whole seconds since 1970-01-01 00:00:00, together
// with the clock it counts on. Recordings, arrays and the interface count UTC; block files
// count on their own clock, 8 hours ahead of UTC. This is the one place that knows the shift:
// every conversion between the two clocks goes through On(). The counts are the files' 32-bit
// ones and convert modulo 2^32, as the files' own arithmetic does. Pure; any thread.
#pragma once

#include <cstdint>

namespace zolp {

enum class FileClock : uint8_t {
    kUtc,    // seconds since 1970 UTC
    kBlock,  // the block files' clock: UTC + kBlockAheadOfUtc
};

class FileTime {
public:
    // How far the block clock runs ahead of UTC, in seconds (8 hours).
    static constexpr uint32_t kBlockAheadOfUtc = 28800;
    // The latest UTC second the block clock can still count.
    static constexpr uint32_t kLatestUtc = UINT32_MAX - kBlockAheadOfUtc;

    static constexpr FileTime Utc(uint32_t seconds) { return FileTime(FileClock::kUtc, seconds); }
    static constexpr FileTime Block(uint32_t seconds) {
        return FileTime(FileClock::kBlock, seconds);
    }
    // `seconds` counted on `clock`.
    static constexpr FileTime On(FileClock clock, uint32_t seconds) {
        return FileTime(clock, seconds);
    }

    constexpr FileClock clock() const { return clock_; }
    // The count on the time's own clock.
    constexpr uint32_t seconds() const { return seconds_; }
    // The same instant counted on `clock`.
    constexpr FileTime On(FileClock clock) const {
        if (clock == clock_) return *this;
        return FileTime(clock, clock == FileClock::kBlock ? seconds_ + kBlockAheadOfUtc
                                                          : seconds_ - kBlockAheadOfUtc);
    }
    constexpr uint32_t utc() const { return On(FileClock::kUtc).seconds_; }
    constexpr uint32_t block() const { return On(FileClock::kBlock).seconds_; }
    // The count on `clock`, in ms.
    constexpr int64_t ms_on(FileClock clock) const {
        return static_cast<int64_t>(On(clock).seconds_) * 1000;
    }

    constexpr bool operator==(const FileTime& other) const {
        return seconds_ == other.On(clock_).seconds_;
    }
    constexpr bool operator!=(const FileTime& other) const { return !(*this == other); }

private:
    constexpr FileTime(FileClock clock, uint32_t seconds) : clock_(clock), seconds_(seconds) {}

    FileClock clock_;
    uint32_t seconds_;
};

}  // namespace zolp
