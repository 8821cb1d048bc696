#include "playsdk/media/media_video_decoder.h"

#include <algorithm>
#include <thread>

#include "platform/debug_output.h"
#include "playsdk/media/media_ffmpeg.h"

namespace {

// Pictures in a row that may be dropped for lateness before one is shown anyway, so a machine
// that cannot keep up still shows some pictures.
constexpr int kMaxLateRun = 8;

// Decoder threads: one up to full HD, where one core keeps up with real time and extra
// threads only cost CPU time; a few above it (4K), so one core does not make play fall behind.
int DecoderThreads(int width, int height) {
    if (static_cast<long>(width) * height <= 1920L * 1088L) return 1;
    unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores / 2, 1u, 4u));
}

}  // namespace

MediaVideoDecoder::MediaVideoDecoder(const ZOL_H264_Sdk& sdk, MediaPacketQueue& queue,
                                     MediaClock& clock, MediaRenderer& renderer,
                                     MediaPlaybackState& state)
    : sdk_(sdk),
      queue_(queue),
      clock_(clock),
      renderer_(renderer),
      state_(state),
      codec_(nullptr, ZOL_AVCodecContextDeleter{&sdk}),
      held_(nullptr, ZOL_AVFrameDeleter{&sdk}) {}

MediaVideoDecoder::~MediaVideoDecoder() {
    Stop();
}

bool MediaVideoDecoder::Open(const AVStream* stream, double start_seconds, double interval,
                             std::string* error) {
    codec_ = OpenStreamDecoder(
        sdk_, stream, DecoderThreads(stream->codecpar->width, stream->codecpar->height), error);
    if (!codec_) return false;
    time_base_ = stream->time_base;
    start_ = start_seconds;
    interval_ = interval;
    held_ = sdk_.MakeFrame();
    return static_cast<bool>(held_);
}

void MediaVideoDecoder::Start() {
    Stop();
    serial_ = state_.serial.load();
    Flush(serial_);
    thread_ = std::thread(&MediaVideoDecoder::Run, this);
}

void MediaVideoDecoder::Stop() {
    queue_.Wake();
    clock_.Wake();
    if (thread_.joinable()) thread_.join();
}

void MediaVideoDecoder::Flush(uint64_t serial) {
    if (codec_) sdk_.avcodec_flush_buffers(codec_.get());
    serial_ = serial;
    target_ = state_.target.load();
    first_ = true;
    last_time_ = -1.0;
    late_run_ = 0;
    if (held_) sdk_.av_frame_unref(held_.get());
}

double MediaVideoDecoder::PictureTime(const AVFrame* frame) {
    double t;
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
        t = MediaTimeSeconds(frame->best_effort_timestamp, time_base_) - start_;
    else
        t = last_time_ < 0 ? 0.0 : last_time_ + interval_;
    last_time_ = t;
    return t;
}

void MediaVideoDecoder::Run() {
    AVFramePtr frame = sdk_.MakeFrame();
    bool reported = false;  // one trace line per position for damaged data
    while (!state_.stop.load() && frame) {
        MediaPacket packet;
        // At the end of the file, or starved: the queue wakes it (a packet, a seek, the stop),
        // and a picture on a window is kept there on the clock's idle period.
        const int wait = renderer_.WatchesWindow() ? static_cast<int>(MediaClock::kIdleCheckMs)
                                                   : MediaPacketQueue::kForever;
        if (!queue_.Pop(&packet, wait)) {
            renderer_.RedrawIfResized();
            continue;
        }
        if (state_.Stale(packet.serial)) continue;
        if (packet.serial != serial_) {
            Flush(packet.serial);
            reported = false;
        }
        if (packet.IsEnd()) {
            sdk_.avcodec_send_packet(codec_.get(), nullptr);
            Receive(packet.serial);
            if (state_.Stale(packet.serial)) continue;
            if (first_) {
                // Seek past the last picture: show the last one there is.
                if (held_->data[0] != nullptr) {
                    double t = last_time_;
                    if (renderer_.Show(held_.get())) shown_ = t;
                    clock_.Release(t);
                } else {
                    clock_.Release(std::max(target_, 0.0));
                }
                first_ = false;
            }
            state_.video_ended = true;
            continue;
        }
        int rc = sdk_.avcodec_send_packet(codec_.get(), packet.packet.get());
        packet.packet.reset();
        if (rc < 0 && rc != AVERROR(EAGAIN) && !reported) {
            zolp::debug_printf("MediaVideoDecoder: bad video data: %s\r\n",
                               sdk_.ErrorText(rc).c_str());
            reported = true;
        }
        while (!state_.Stale(packet.serial)) {
            rc = sdk_.avcodec_receive_frame(codec_.get(), frame.get());
            if (rc < 0) break;
            Present(frame.get(), packet.serial);
            sdk_.av_frame_unref(frame.get());
        }
    }
}

void MediaVideoDecoder::Receive(uint64_t serial) {
    AVFramePtr frame = sdk_.MakeFrame();
    if (!frame) return;
    while (!state_.Stale(serial) && sdk_.avcodec_receive_frame(codec_.get(), frame.get()) == 0) {
        Present(frame.get(), serial);
        sdk_.av_frame_unref(frame.get());
    }
}

void MediaVideoDecoder::Present(AVFrame* frame, uint64_t serial) {
    const double t = PictureTime(frame);
    if (target_ >= 0 && t + interval_ <= target_ + 1e-4) {
        // Before the seek target: decoded only to reach it. Kept in case nothing follows.
        sdk_.av_frame_unref(held_.get());
        sdk_.av_frame_move_ref(held_.get(), frame);
        return;
    }
    if (first_) {
        // The first picture after start or seek is shown at once; the clock starts there. In a
        // group the clock runs on its own: a first picture still ahead of it (the group stands
        // before the file's start) waits for its time.
        if (clock_.Following() &&
            !clock_.WaitUntil(
                t, [&] { return state_.Stale(serial); }, [&] { renderer_.RedrawIfResized(); }))
            return;
        first_ = false;
        target_ = -1.0;
        sdk_.av_frame_unref(held_.get());
        if (renderer_.Show(frame)) shown_ = t;
        clock_.Release(t);
        return;
    }
    if (!clock_.WaitUntil(
            t, [&] { return state_.Stale(serial); }, [&] { renderer_.RedrawIfResized(); }))
        return;
    const double late = clock_.Now() - t;
    if (late > std::max(interval_, 0.02) && late_run_ < kMaxLateRun) {
        ++late_run_;
        ++dropped_;
        return;
    }
    late_run_ = 0;
    if (renderer_.Show(frame)) shown_ = t;
}
