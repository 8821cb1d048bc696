#include "playsdk/engine/zplaywavesound.h"

#include <cstring>

#include "platform/audio_out/audio_out.h"

namespace {
// Whether the process-wide device has been opened, whatever the outcome: open tries once.
std::atomic<bool> g_bDeviceOpened{false};

// The device is closed when the process ends (a WAV file gets its sizes then); the object
// itself is never destroyed, so a thread still writing at that moment finds it, closed.
struct DeviceCloser {
    ~DeviceCloser() { ZPlayWaveSound::Instance().close(); }
} g_closer;
}  // namespace

ZPlayWaveSound& ZPlayWaveSound::Instance() {
    static ZPlayWaveSound* instance = new ZPlayWaveSound;
    return *instance;
}

void ZPlayWaveSound::close() {
    std::unique_ptr<zolp::audio::Stream> stream;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        stream = std::move(m_hwo);
    }
    // The stream's thread gives the notices; it ends here, outside the lock it may need.
}

ZPlayWaveSound::ZPlayWaveSound() {
    for (Slot& s : m_slots) std::memset(s.data, 0, sizeof(s.data));
}

ZPlayWaveSound::~ZPlayWaveSound() {
    // The stream's thread gives the notices; it ends before the slots go.
    std::lock_guard<std::mutex> lock(m_lock);
    m_hwo.reset();
}

bool ZPlayWaveSound::open() {
    if (g_bDeviceOpened.exchange(true)) return true;
    zolp::audio::StreamOptions options;  // 16000 Hz, mono, 16-bit
    options.role = "";
    return OpenOn(zolp::audio::open_stream(options));
}

bool ZPlayWaveSound::OpenOn(std::unique_ptr<zolp::audio::Stream> stream) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!stream) return false;
    for (Slot& s : m_slots) {
        std::memset(s.data, 0, sizeof(s.data));
        s.busy.store(0);
    }
    m_nCurrent = 0;
    m_nFill = 0;
    stream->set_played_callback([this](uint64_t tag) { OnSlotPlayed(static_cast<int>(tag)); });
    stream->set_volume(m_wVolume, m_wVolume);
    m_hwo = std::move(stream);
    return true;
}

void ZPlayWaveSound::OnSlotPlayed(int slot) {
    if (slot >= 0 && slot < kSlots) m_slots[slot].busy.store(0);
}

// Called with m_lock held. A slot the device refuses stays busy: the sound is lost, the call
// goes on.
void ZPlayWaveSound::HandToDevice(int slot) {
    m_slots[slot].busy.store(1);
    if (m_hwo) m_hwo->write(m_slots[slot].data, kSlotBytes, static_cast<uint64_t>(slot));
}

int ZPlayWaveSound::write(const unsigned char* data, int count) {
    if (data == nullptr || count <= 0) return 0;
    std::lock_guard<std::mutex> lock(m_lock);
    int remaining = count;
    while (remaining >= kSlotBytes - m_nFill) {
        if (m_slots[m_nCurrent].busy.load() != 0) return count - remaining;
        const int take = kSlotBytes - m_nFill;
        std::memcpy(m_slots[m_nCurrent].data + m_nFill, data + (count - remaining),
                    static_cast<size_t>(take));
        HandToDevice(m_nCurrent);
        remaining -= take;
        m_nFill = 0;
        m_nCurrent = (m_nCurrent + 1) % kSlots;
    }
    if (remaining == 0) return count;
    if (m_slots[m_nCurrent].busy.load() != 0) return count - remaining;
    std::memcpy(m_slots[m_nCurrent].data + m_nFill, data + (count - remaining),
                static_cast<size_t>(remaining));
    m_nFill = (m_nFill + remaining) % kSlotBytes;
    return count;
}

void ZPlayWaveSound::setVolume(uint16_t volume) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_wVolume = volume;
    if (m_hwo) m_hwo->set_volume(volume, volume);
}
