#include "playsdk/media/media_audio_output.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/debug_output.h"

namespace {

// How far ahead of the clock sound is handed to the device.
constexpr double kLeadSeconds = 0.25;
// Sound that ends this long before the clock is dropped instead of played late.
constexpr double kLateSeconds = 0.2;
// The notice of a buffer carries its serial and the time its sound ends.
constexpr int kSerialShift = 40;
constexpr uint64_t kTimeMask = (uint64_t{1} << kSerialShift) - 1;

}  // namespace

MediaAudioOutput::MediaAudioOutput(const ZOL_H264_Sdk& sdk, MediaPacketQueue& queue,
                                   MediaClock& clock, MediaPlaybackState& state)
    : m_sdk(sdk),
      m_queue(queue),
      m_clock(clock),
      m_state(state),
      m_pCodec(nullptr, ZOL_AVCodecContextDeleter{&sdk}),
      m_pSwr(nullptr, MediaSwrContextDeleter{&sdk}) {}

MediaAudioOutput::~MediaAudioOutput() {
    Stop();
    CloseStream();
}

bool MediaAudioOutput::Open(const AVStream* stream, double start_seconds, std::string* pError) {
    m_pCodec = OpenStreamDecoder(m_sdk, stream, 1, pError);
    if (!m_pCodec) return false;
    m_timeBase = stream->time_base;
    m_dStart = start_seconds;
    return true;
}

void MediaAudioOutput::Start() {
    Stop();
    if (!m_pCodec) {
        m_state.bAudioEnded = true;
        return;
    }
    m_nSerial = m_state.nSerial.load();
    m_dTarget = m_state.dTarget.load();
    m_sdk.avcodec_flush_buffers(m_pCodec.get());
    m_thread = std::thread(&MediaAudioOutput::Run, this);
}

void MediaAudioOutput::Stop() {
    m_queue.Wake();
    m_clock.Wake();
    m_room.notify();
    if (m_thread.joinable()) m_thread.join();
}

void MediaAudioOutput::SetPaused(bool paused) {
    std::lock_guard<std::mutex> lock(m_streamMutex);
    m_bPaused = paused;
    if (m_pStream) m_pStream->set_paused(paused);
    m_room.notify();
}

void MediaAudioOutput::SetVolume(uint16_t volume) {
    std::lock_guard<std::mutex> lock(m_streamMutex);
    m_nVolume = volume;
    if (m_pStream) m_pStream->set_volume(volume, volume);
}

void MediaAudioOutput::Clear() {
    std::lock_guard<std::mutex> lock(m_streamMutex);
    if (m_pStream) m_pStream->clear();
    m_room.notify();
}

void MediaAudioOutput::CloseStream() {
    std::unique_ptr<zolp::audio::Stream> stream;
    {
        std::lock_guard<std::mutex> lock(m_streamMutex);
        stream.swap(m_pStream);
    }
    // A thread waiting for the stream's room, or for its time with the sound now off, looks
    // again.
    m_room.notify();
    m_clock.Wake();
    // Closing waits for the stream's thread, whose notices take no lock of ours.
}

bool MediaAudioOutput::Wanted() const {
    return m_state.bSound.load() && m_state.dScale.load() == 1.0;
}

void MediaAudioOutput::OnPlayed(uint64_t tag) {
    m_room.notify();  // a buffer played or dropped: the stream has room again
    if (!m_bRealtime || (tag >> kSerialShift) != (m_state.nSerial.load() & 0xFFFFFF) || !Wanted())
        return;
    m_clock.Anchor(static_cast<double>(tag & kTimeMask) / 1e6);
}

void MediaAudioOutput::Run() {
    AVFramePtr frame = m_sdk.MakeFrame();
    while (!m_state.bStop.load() && frame) {
        MediaPacket packet;
        if (!m_queue.Pop(&packet, MediaPacketQueue::kForever)) continue;  // a flush or the stop
        if (m_state.Stale(packet.serial)) continue;
        if (packet.serial != m_nSerial) {
            m_sdk.avcodec_flush_buffers(m_pCodec.get());
            m_nSerial = packet.serial;
            m_dTarget = m_state.dTarget.load();
        }
        if (packet.IsEnd()) {
            m_sdk.avcodec_send_packet(m_pCodec.get(), nullptr);
        } else {
            if (!Wanted()) continue;  // sound off: the packet goes unplayed
            if (m_sdk.avcodec_send_packet(m_pCodec.get(), packet.packet.get()) < 0) continue;
        }
        while (!m_state.Stale(packet.serial) &&
               m_sdk.avcodec_receive_frame(m_pCodec.get(), frame.get()) == 0) {
            if (Wanted()) Play(frame.get(), packet.serial);
            m_sdk.av_frame_unref(frame.get());
        }
        if (packet.IsEnd()) {
            // The decoder is flushed at the next position before it is fed again.
            m_sdk.avcodec_flush_buffers(m_pCodec.get());
            m_state.bAudioEnded = true;
        }
    }
}

bool MediaAudioOutput::EnsureOutput(AVFrame* frame) {
    const int channels = std::clamp(frame->ch_layout.nb_channels, 1, 2);
    if (!m_pSwr || frame->sample_rate != m_nRate || channels != m_nChannels) {
        SwrContext* swr = nullptr;
        AVChannelLayout out_layout;
        m_sdk.av_channel_layout_default(&out_layout, channels);
        int rc = m_sdk.swr_alloc_set_opts2(
            &swr, &out_layout, AV_SAMPLE_FMT_S16, frame->sample_rate, &frame->ch_layout,
            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        m_sdk.av_channel_layout_uninit(&out_layout);
        if (rc >= 0) rc = m_sdk.swr_init(swr);
        if (rc < 0) {
            if (swr != nullptr) m_sdk.swr_free(&swr);
            zolp::debug_printf("MediaAudioOutput: cannot convert the sound: %s\r\n",
                               m_sdk.ErrorText(rc).c_str());
            m_pSwr.reset();
            return false;
        }
        m_pSwr.reset(swr);
        std::lock_guard<std::mutex> lock(m_streamMutex);
        m_pStream.reset();  // a stream of the old format
        m_nRate = frame->sample_rate;
        m_nChannels = channels;
    }
    std::lock_guard<std::mutex> lock(m_streamMutex);
    if (m_pStream) return true;
    zolp::audio::StreamOptions options;
    options.format.rate = m_nRate;
    options.format.channels = m_nChannels;
    options.max_queued_ms = 1000;
    m_pStream = zolp::audio::open_stream(options);
    if (!m_pStream) return false;
    const char* backend = m_pStream->backend_name();
    m_bRealtime = std::strcmp(backend, "alsa") == 0 || std::strcmp(backend, "null") == 0;
    m_pStream->set_played_callback([this](uint64_t tag) { OnPlayed(tag); });
    m_pStream->set_volume(m_nVolume, m_nVolume);
    m_pStream->set_paused(m_bPaused);
    return true;
}

void MediaAudioOutput::Play(AVFrame* frame, uint64_t serial) {
    if (frame->sample_rate <= 0 || frame->nb_samples <= 0) return;
    double t = frame->best_effort_timestamp != AV_NOPTS_VALUE
                   ? MediaTimeSeconds(frame->best_effort_timestamp, m_timeBase) - m_dStart
                   : m_clock.Now();
    const double end = t + static_cast<double>(frame->nb_samples) / frame->sample_rate;
    if (m_dTarget >= 0) {
        if (end <= m_dTarget) return;  // before the seek target
        m_dTarget = -1.0;
    }
    auto abort = [&] { return m_state.Stale(serial) || !Wanted(); };
    // While a start or a seek holds the clock, the picture at the target is not on show yet:
    // sound played now would run ahead of it, and the clock would then jump to the sound.
    if (!m_clock.WaitWhileHeld(abort)) return;
    if (!m_clock.WaitUntil(t - kLeadSeconds, abort)) return;
    if (end < m_clock.Now() - kLateSeconds) return;  // too late to be heard in time
    if (!EnsureOutput(frame)) return;

    const int room = m_sdk.swr_get_out_samples(m_pSwr.get(), frame->nb_samples);
    if (room <= 0) return;
    m_pcm.resize(static_cast<size_t>(room) * m_nChannels * 2);
    uint8_t* out[1] = {m_pcm.data()};
    const int got =
        m_sdk.swr_convert(m_pSwr.get(), out, room,
                          const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (got <= 0) return;
    const size_t bytes = static_cast<size_t>(got) * m_nChannels * 2;
    const uint64_t end_us = static_cast<uint64_t>(std::max(end, 0.0) * 1e6) & kTimeMask;
    const uint64_t tag = ((serial & 0xFFFFFF) << kSerialShift) | end_us;
    // The stream refuses buffers while it holds enough; wait for room as the device plays
    // (each buffer's notice), or for a clear, a close, a resume or the stop.
    for (;;) {
        const uint64_t mark = m_room.mark();
        if (abort()) return;
        {
            std::lock_guard<std::mutex> lock(m_streamMutex);
            if (!m_pStream) return;
            if (m_pStream->write(m_pcm.data(), bytes, tag)) return;
        }
        m_room.wait(mark);
    }
}
