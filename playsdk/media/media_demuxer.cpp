#include "playsdk/media/media_demuxer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/debug_output.h"

namespace {

// The demux thread reads ahead until both queues have enough (or the total is this large), so
// a file whose sound lies far from its pictures never stalls one decoder for the other.
constexpr size_t kMaxQueuedBytes = 16 * 1024 * 1024;

// The most packets one look for picture times reads (some key-frame intervals).
constexpr int kMaxPicturePackets = 2000;

}  // namespace

MediaDemuxer::MediaDemuxer(const ZOL_H264_Sdk& sdk)
    : sdk_(sdk), format_(nullptr, MediaFormatContextDeleter{&sdk}) {}

MediaDemuxer::~MediaDemuxer() {
    Stop();
}

bool MediaDemuxer::Open(const char* path, std::string* error) {
    AVFormatContext* format = nullptr;
    int rc = sdk_.avformat_open_input(&format, path, nullptr, nullptr);
    if (rc < 0) {
        *error = sdk_.ErrorText(rc);
        return false;
    }
    format_.reset(format);
    if ((rc = sdk_.avformat_find_stream_info(format, nullptr)) < 0) {
        *error = "cannot read its streams: " + sdk_.ErrorText(rc);
        return false;
    }
    video_ = sdk_.av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video_ < 0) {
        *error = "no video stream: " + sdk_.ErrorText(video_);
        return false;
    }
    audio_ = sdk_.av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, video_, nullptr, 0);
    if (audio_ < 0) audio_ = -1;

    AVStream* video = format->streams[video_];
    if (format->start_time != AV_NOPTS_VALUE)
        start_ = MediaTimeSeconds(format->start_time, AVRational{1, AV_TIME_BASE});
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        duration_ = MediaTimeSeconds(format->duration, AVRational{1, AV_TIME_BASE});
    else if (video->duration != AV_NOPTS_VALUE && video->duration > 0)
        duration_ = MediaTimeSeconds(video->duration, video->time_base);
    AVRational rate = video->avg_frame_rate.num > 0 ? video->avg_frame_rate : video->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
        double interval = static_cast<double>(rate.den) / rate.num;
        if (interval > 0.001 && interval < 10.0) interval_ = interval;
    }
    return true;
}

AVStream* MediaDemuxer::VideoStream() const {
    return video_ >= 0 ? format_->streams[video_] : nullptr;
}

AVStream* MediaDemuxer::AudioStream() const {
    return audio_ >= 0 ? format_->streams[audio_] : nullptr;
}

std::string MediaDemuxer::Describe() const {
    std::string text;
    if (!format_) return text;
    char line[256];
    std::snprintf(line, sizeof(line), "container %s, %.3f s\n", format_->iformat->name, duration_);
    text += line;
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        const AVCodecParameters* par = format_->streams[i]->codecpar;
        const char* codec = sdk_.avcodec_get_name(par->codec_id);
        const char* mark =
            static_cast<int>(i) == video_ || static_cast<int>(i) == audio_ ? " (played)" : "";
        if (par->codec_type == AVMEDIA_TYPE_VIDEO)
            std::snprintf(line, sizeof(line), "stream %u: video %s %dx%d%s\n", i, codec, par->width,
                          par->height, mark);
        else if (par->codec_type == AVMEDIA_TYPE_AUDIO)
            std::snprintf(line, sizeof(line), "stream %u: audio %s %d Hz %d channels%s\n", i, codec,
                          par->sample_rate, par->ch_layout.nb_channels, mark);
        else
            std::snprintf(line, sizeof(line), "stream %u: other %s\n", i, codec);
        text += line;
    }
    return text;
}

void MediaDemuxer::Start(MediaPacketQueue* video, MediaPacketQueue* audio, uint64_t serial) {
    Stop();
    video_queue_ = video;
    audio_queue_ = audio;
    // A packet taken makes room: the demux thread looks again.
    video_queue_->SetRoomListener([this] { Wake(); });
    audio_queue_->SetRoomListener([this] { Wake(); });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        serial_ = serial;
    }
    stop_ = false;
    thread_ = std::thread(&MediaDemuxer::Run, this);
}

void MediaDemuxer::Stop() {
    stop_ = true;
    Wake();
    if (thread_.joinable()) thread_.join();
}

void MediaDemuxer::Seek(double seconds, uint64_t serial) {
    std::lock_guard<std::mutex> lock(mutex_);
    seek_ = true;
    seek_to_ = seconds;
    serial_ = serial;
    cv_.notify_all();
}

void MediaDemuxer::Wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    cv_.notify_all();
}

void MediaDemuxer::DoSeek(double seconds) {
    int64_t ts = static_cast<int64_t>((seconds + start_) * AV_TIME_BASE);
    int rc = sdk_.av_seek_frame(format_.get(), -1, ts, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) {
        // Some files cannot seek backward from the target: take the first key frame after it.
        rc = sdk_.av_seek_frame(format_.get(), -1, ts, 0);
        if (rc < 0)
            zolp::debug_printf("MediaDemuxer: cannot seek to %.3f s: %s\r\n", seconds,
                               sdk_.ErrorText(rc).c_str());
    }
}

void MediaDemuxer::PicturesAround(double seconds, int64_t ms,
                                  const std::function<int64_t(double)>& to_ms, int64_t* before,
                                  int64_t* after) {
    *before = -1;
    *after = -1;
    const AVStream* video = VideoStream();
    if (video == nullptr) return;
    // From the key frame before the pictures a ms or more before `seconds` (a picture less
    // than a ms before it is at `ms`), else from the file's start.
    const AVRational tb = video->time_base;
    const double from = std::max(seconds - 0.001, 0.0) + start_;
    const int64_t ts = static_cast<int64_t>(std::floor(from * tb.den / tb.num));
    if (sdk_.av_seek_frame(format_.get(), video_, ts, AVSEEK_FLAG_BACKWARD) < 0) DoSeek(0.0);
    AVPacketPtr packet = sdk_.MakePacket();
    if (!packet) return;
    // Pictures may come out of order: past the first one after `ms` the packets are read on up
    // to the next key frame, and at most a bounded number of them in all.
    bool past = false;
    for (int n = 0; n < kMaxPicturePackets; ++n) {
        if (sdk_.av_read_frame(format_.get(), packet.get()) < 0) break;
        const bool ours = packet->stream_index == video_;
        const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        sdk_.av_packet_unref(packet.get());
        if (!ours || stamp == AV_NOPTS_VALUE) continue;
        if (past && key) break;
        const int64_t t = to_ms(MediaTimeSeconds(stamp, tb) - start_);
        if (t < ms && t > *before) *before = t;
        if (t > ms && (*after < 0 || t < *after)) {
            *after = t;
            past = true;
        }
    }
}

bool MediaDemuxer::WaitForRoom() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stop_ || seek_) return !stop_;
        bool video_enough = video_queue_->Enough();
        bool audio_enough = audio_ < 0 || audio_queue_->Enough();
        size_t bytes = video_queue_->Bytes() + audio_queue_->Bytes();
        if (!(video_enough && audio_enough) && bytes < kMaxQueuedBytes) return true;
        // Every packet taken from either queue, a seek and the stop wake it.
        cv_.wait(lock);
    }
}

void MediaDemuxer::Run() {
    AVPacketPtr packet = sdk_.MakePacket();
    bool at_end = false;
    while (!stop_) {
        uint64_t serial;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (seek_) {
                seek_ = false;
                at_end = false;
                double to = seek_to_;
                lock.unlock();
                DoSeek(to);
                continue;
            }
            if (at_end) {
                // Nothing to read until a seek or the stop.
                cv_.wait(lock, [&] { return stop_ || seek_; });
                continue;
            }
            serial = serial_;
        }
        if (!WaitForRoom()) break;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (seek_) continue;
        }
        int rc = sdk_.av_read_frame(format_.get(), packet.get());
        if (rc < 0) {
            if (rc != AVERROR_EOF)
                zolp::debug_printf("MediaDemuxer: read stops: %s\r\n", sdk_.ErrorText(rc).c_str());
            video_queue_->Push(
                MediaPacket{AVPacketPtr(nullptr, ZOL_AVPacketDeleter{&sdk_}), serial});
            audio_queue_->Push(
                MediaPacket{AVPacketPtr(nullptr, ZOL_AVPacketDeleter{&sdk_}), serial});
            at_end = true;
            continue;
        }
        MediaPacketQueue* target = packet->stream_index == video_   ? video_queue_
                                   : packet->stream_index == audio_ ? audio_queue_
                                                                    : nullptr;
        if (target == nullptr) {
            sdk_.av_packet_unref(packet.get());
            continue;
        }
        // The queue takes this packet; the next read goes into a fresh one.
        AVPacketPtr next = sdk_.MakePacket();
        if (!next) {
            sdk_.av_packet_unref(packet.get());
            continue;
        }
        target->Push(MediaPacket{std::move(packet), serial});
        packet = std::move(next);
    }
}
