// ZPlayWaveSound: the process-wide wave-out device, five 800-byte slots of 16 kHz mono 16-bit
// PCM on top of the sound output (platform/audio_out, chosen by ZOLP_AUDIO_OUT).
//
// write is called by the audio and video loops of every decoder-renderer, on their threads,
// and is serialised by the device's own lock. The stream's "played" notice, on the stream's
// thread, only clears a slot's busy flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace zolp::audio {
class Stream;
}

class ZPlayWaveSound {
public:
    static constexpr int kSlots = 5;
    static constexpr int kSlotBytes = 800;

    // The one instance of the process.
    static ZPlayWaveSound& Instance();

    // Opens the device on the first call in the process; later calls return true and do
    // nothing, also when the first one failed.
    bool open();
    // Places PCM bytes into the slots in order, handing each slot that becomes full to the
    // device; returns the bytes taken (less than `count` when the slots are busy).
    int write(const unsigned char* data, int count);
    // Volume of the whole device, both channels (0 silent .. 0xFFFF full).
    void setVolume(uint16_t volume);
    // Closes the device; later writes fill the slots and reach no device. Run when the process
    // ends (the instance itself is never destroyed, so threads still writing then find it).
    void close();

    // Instances other than Instance() are for tests: they are opened with OpenOn.
    ZPlayWaveSound();
    ~ZPlayWaveSound();
    ZPlayWaveSound(const ZPlayWaveSound&) = delete;
    ZPlayWaveSound& operator=(const ZPlayWaveSound&) = delete;

    int CurrentSlot() const { return m_nCurrent; }
    int FillOffset() const { return m_nFill; }
    bool SlotBusy(int slot) const { return m_slots[slot].busy.load() != 0; }
    // The device's notice that a slot has been played (the stream's thread).
    void OnSlotPlayed(int slot);
    // Opens this instance on `stream` (null: the device did not open); true when it has one.
    bool OpenOn(std::unique_ptr<zolp::audio::Stream> stream);

private:
    struct Slot {
        unsigned char data[kSlotBytes];
        std::atomic<uint8_t> busy{0};
        uint8_t unused = 0;
    };
    void HandToDevice(int slot);

    Slot m_slots[kSlots];
    int m_nCurrent = 0;
    int m_nFill = 0;
    std::unique_ptr<zolp::audio::Stream> m_hwo;
    uint16_t m_wVolume = 0xFFFF;
    std::mutex m_lock;  // serialises write, setVolume and OpenOn
};
