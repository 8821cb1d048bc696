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
    : sdk_(sdk),
      queue_(queue),
      clock_(clock),
      state_(state),
      codec_(nullptr, ZOL_AVCodecContextDeleter{&sdk}),
      swr_(nullptr, MediaSwrContextDeleter{&sdk}) {}

MediaAudioOutput::~MediaAudioOutput() {
    Stop();
    CloseStream();
}

bool MediaAudioOutput::Open(const AVStream* stream, double start_seconds, std::string* error) {
    codec_ = OpenStreamDecoder(sdk_, stream, 1, error);
    if (!codec_) return false;
    time_base_ = stream->time_base;
    start_ = start_seconds;
    return true;
}

void MediaAudioOutput::Start() {
    Stop();
    if (!codec_) {
        state_.audio_ended = true;
        return;
    }
    serial_ = state_.serial.load();
    target_ = state_.target.load();
    sdk_.avcodec_flush_buffers(codec_.get());
    thread_ = std::thread(&MediaAudioOutput::Run, this);
}

void MediaAudioOutput::Stop() {
    queue_.Wake();
    clock_.Wake();
    room_.notify();
    if (thread_.joinable()) thread_.join();
}

void MediaAudioOutput::SetPaused(bool paused) {
    std::lock_guard<std::mutex> lock(stream_mutex_);
    paused_ = paused;
    if (stream_) stream_->set_paused(paused);
    room_.notify();
}

void MediaAudioOutput::SetVolume(uint16_t volume) {
    std::lock_guard<std::mutex> lock(stream_mutex_);
    volume_ = volume;
    if (stream_) stream_->set_volume(volume, volume);
}

void MediaAudioOutput::Clear() {
    std::lock_guard<std::mutex> lock(stream_mutex_);
    if (stream_) stream_->clear();
    room_.notify();
}

void MediaAudioOutput::CloseStream() {
    std::unique_ptr<zolp::audio::Stream> stream;
    {
        std::lock_guard<std::mutex> lock(stream_mutex_);
        stream.swap(stream_);
    }
    // A thread waiting for the stream's room, or for its time with the sound now off, looks
    // again.
    room_.notify();
    clock_.Wake();
    // Closing waits for the stream's thread, whose notices take no lock of ours.
}

bool MediaAudioOutput::Wanted() const {
    return state_.sound.load() && state_.scale.load() == 1.0;
}

void MediaAudioOutput::OnPlayed(uint64_t tag) {
    room_.notify();  // a buffer played or dropped: the stream has room again
    if (!realtime_ || (tag >> kSerialShift) != (state_.serial.load() & 0xFFFFFF) || !Wanted())
        return;
    clock_.Anchor(static_cast<double>(tag & kTimeMask) / 1e6);
}

void MediaAudioOutput::Run() {
    AVFramePtr frame = sdk_.MakeFrame();
    while (!state_.stop.load() && frame) {
        MediaPacket packet;
        if (!queue_.Pop(&packet, MediaPacketQueue::kForever)) continue;  // a flush or the stop
        if (state_.Stale(packet.serial)) continue;
        if (packet.serial != serial_) {
            sdk_.avcodec_flush_buffers(codec_.get());
            serial_ = packet.serial;
            target_ = state_.target.load();
        }
        if (packet.IsEnd()) {
            sdk_.avcodec_send_packet(codec_.get(), nullptr);
        } else {
            if (!Wanted()) continue;  // sound off: the packet goes unplayed
            if (sdk_.avcodec_send_packet(codec_.get(), packet.packet.get()) < 0) continue;
        }
        while (!state_.Stale(packet.serial) &&
               sdk_.avcodec_receive_frame(codec_.get(), frame.get()) == 0) {
            if (Wanted()) Play(frame.get(), packet.serial);
            sdk_.av_frame_unref(frame.get());
        }
        if (packet.IsEnd()) {
            // The decoder is flushed at the next position before it is fed again.
            sdk_.avcodec_flush_buffers(codec_.get());
            state_.audio_ended = true;
        }
    }
}

bool MediaAudioOutput::EnsureOutput(AVFrame* frame) {
    const int channels = std::clamp(frame->ch_layout.nb_channels, 1, 2);
    if (!swr_ || frame->sample_rate != rate_ || channels != channels_) {
        SwrContext* swr = nullptr;
        AVChannelLayout out_layout;
        sdk_.av_channel_layout_default(&out_layout, channels);
        int rc = sdk_.swr_alloc_set_opts2(
            &swr, &out_layout, AV_SAMPLE_FMT_S16, frame->sample_rate, &frame->ch_layout,
            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        sdk_.av_channel_layout_uninit(&out_layout);
        if (rc >= 0) rc = sdk_.swr_init(swr);
        if (rc < 0) {
            if (swr != nullptr) sdk_.swr_free(&swr);
            zolp::debug_printf("MediaAudioOutput: cannot convert the sound: %s\r\n",
                               sdk_.ErrorText(rc).c_str());
            swr_.reset();
            return false;
        }
        swr_.reset(swr);
        std::lock_guard<std::mutex> lock(stream_mutex_);
        stream_.reset();  // a stream of the old format
        rate_ = frame->sample_rate;
        channels_ = channels;
    }
    std::lock_guard<std::mutex> lock(stream_mutex_);
    if (stream_) return true;
    zolp::audio::StreamOptions options;
    options.format.rate = rate_;
    options.format.channels = channels_;
    options.max_queued_ms = 1000;
    stream_ = zolp::audio::open_stream(options);
    if (!stream_) return false;
    const char* backend = stream_->backend_name();
    realtime_ = std::strcmp(backend, "alsa") == 0 || std::strcmp(backend, "null") == 0;
    stream_->set_played_callback([this](uint64_t tag) { OnPlayed(tag); });
    stream_->set_volume(volume_, volume_);
    stream_->set_paused(paused_);
    return true;
}

void MediaAudioOutput::Play(AVFrame* frame, uint64_t serial) {
    if (frame->sample_rate <= 0 || frame->nb_samples <= 0) return;
    double t = frame->best_effort_timestamp != AV_NOPTS_VALUE
                   ? MediaTimeSeconds(frame->best_effort_timestamp, time_base_) - start_
                   : clock_.Now();
    const double end = t + static_cast<double>(frame->nb_samples) / frame->sample_rate;
    if (target_ >= 0) {
        if (end <= target_) return;  // before the seek target
        target_ = -1.0;
    }
    auto abort = [&] { return state_.Stale(serial) || !Wanted(); };
    // While a start or a seek holds the clock, the picture at the target is not on show yet:
    // sound played now would run ahead of it, and the clock would then jump to the sound.
    if (!clock_.WaitWhileHeld(abort)) return;
    if (!clock_.WaitUntil(t - kLeadSeconds, abort)) return;
    if (end < clock_.Now() - kLateSeconds) return;  // too late to be heard in time
    if (!EnsureOutput(frame)) return;

    const int room = sdk_.swr_get_out_samples(swr_.get(), frame->nb_samples);
    if (room <= 0) return;
    pcm_.resize(static_cast<size_t>(room) * channels_ * 2);
    uint8_t* out[1] = {pcm_.data()};
    const int got =
        sdk_.swr_convert(swr_.get(), out, room, const_cast<const uint8_t**>(frame->extended_data),
                         frame->nb_samples);
    if (got <= 0) return;
    const size_t bytes = static_cast<size_t>(got) * channels_ * 2;
    const uint64_t end_us = static_cast<uint64_t>(std::max(end, 0.0) * 1e6) & kTimeMask;
    const uint64_t tag = ((serial & 0xFFFFFF) << kSerialShift) | end_us;
    // The stream refuses buffers while it holds enough; wait for room as the device plays
    // (each buffer's notice), or for a clear, a close, a resume or the stop.
    for (;;) {
        const uint64_t mark = room_.mark();
        if (abort()) return;
        {
            std::lock_guard<std::mutex> lock(stream_mutex_);
            if (!stream_) return;
            if (stream_->write(pcm_.data(), bytes, tag)) return;
        }
        room_.wait(mark);
    }
}
