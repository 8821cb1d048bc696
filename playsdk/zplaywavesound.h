// ZPlayWaveSound: the process-wide wave-out device, five 800-byte slots of 16 kHz mono 16-bit
// PCM on top of the sound output backend (ZOLP_AUDIO_OUT).
//
// write is called by the audio and video loops of every decoder-renderer, on their threads,
// and is serialised by the device's own lock. The backend's "played" notice, on the backend's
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
    // Places PCM bytes into the slots in order; returns the bytes taken.
    int write(const unsigned char* data, int count);
    // Volume of the whole device, both channels.
    void setVolume(uint16_t volume);

    // For tests: slot state and a fresh instance not tied to the process-wide device.
    ZPlayWaveSound();
    ~ZPlayWaveSound();
    int CurrentSlot() const { return m_nCurrent; }
    int FillOffset() const { return m_nFill; }
    bool SlotBusy(int slot) const { return m_slots[slot].busy.load() != 0; }
    // Marks a slot played, as the device's notice does.
    void OnSlotPlayed(int slot);
    // Opens this instance on the given stream (tests pass a stream of their own, or none).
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
    std::mutex m_lock;
    bool m_bOpened = false;
};
