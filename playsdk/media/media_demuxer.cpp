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
    : m_sdk(sdk), m_pFormat(nullptr, MediaFormatContextDeleter{&sdk}) {}

MediaDemuxer::~MediaDemuxer() {
    Stop();
}

bool MediaDemuxer::Open(const char* path, std::string* pError) {
    AVFormatContext* format = nullptr;
    int rc = m_sdk.avformat_open_input(&format, path, nullptr, nullptr);
    if (rc < 0) {
        *pError = m_sdk.ErrorText(rc);
        return false;
    }
    m_pFormat.reset(format);
    if ((rc = m_sdk.avformat_find_stream_info(format, nullptr)) < 0) {
        *pError = "cannot read its streams: " + m_sdk.ErrorText(rc);
        return false;
    }
    m_nVideo = m_sdk.av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m_nVideo < 0) {
        *pError = "no video stream: " + m_sdk.ErrorText(m_nVideo);
        return false;
    }
    m_nAudio = m_sdk.av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, m_nVideo, nullptr, 0);
    if (m_nAudio < 0) m_nAudio = -1;

    AVStream* video = format->streams[m_nVideo];
    if (format->start_time != AV_NOPTS_VALUE)
        m_dStart = MediaTimeSeconds(format->start_time, AVRational{1, AV_TIME_BASE});
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        m_dDuration = MediaTimeSeconds(format->duration, AVRational{1, AV_TIME_BASE});
    else if (video->duration != AV_NOPTS_VALUE && video->duration > 0)
        m_dDuration = MediaTimeSeconds(video->duration, video->time_base);
    AVRational rate = video->avg_frame_rate.num > 0 ? video->avg_frame_rate : video->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
        double interval = static_cast<double>(rate.den) / rate.num;
        if (interval > 0.001 && interval < 10.0) m_dInterval = interval;
    }
    return true;
}

AVStream* MediaDemuxer::VideoStream() const {
    return m_nVideo >= 0 ? m_pFormat->streams[m_nVideo] : nullptr;
}

AVStream* MediaDemuxer::AudioStream() const {
    return m_nAudio >= 0 ? m_pFormat->streams[m_nAudio] : nullptr;
}

std::string MediaDemuxer::Describe() const {
    std::string text;
    if (!m_pFormat) return text;
    char line[256];
    std::snprintf(line, sizeof(line), "container %s, %.3f s\n", m_pFormat->iformat->name,
                  m_dDuration);
    text += line;
    for (unsigned i = 0; i < m_pFormat->nb_streams; ++i) {
        const AVCodecParameters* par = m_pFormat->streams[i]->codecpar;
        const char* codec = m_sdk.avcodec_get_name(par->codec_id);
        const char* mark =
            static_cast<int>(i) == m_nVideo || static_cast<int>(i) == m_nAudio ? " (played)" : "";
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
    m_pVideoQueue = video;
    m_pAudioQueue = audio;
    // A packet taken makes room: the demux thread looks again.
    m_pVideoQueue->SetRoomListener([this] { Wake(); });
    m_pAudioQueue->SetRoomListener([this] { Wake(); });
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nSerial = serial;
    }
    m_bStop = false;
    m_thread = std::thread(&MediaDemuxer::Run, this);
}

void MediaDemuxer::Stop() {
    m_bStop = true;
    Wake();
    if (m_thread.joinable()) m_thread.join();
}

void MediaDemuxer::Seek(double seconds, uint64_t serial) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSeek = true;
    m_dSeekTo = seconds;
    m_nSerial = serial;
    m_cv.notify_all();
}

void MediaDemuxer::Wake() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cv.notify_all();
}

void MediaDemuxer::DoSeek(double seconds) {
    int64_t ts = static_cast<int64_t>((seconds + m_dStart) * AV_TIME_BASE);
    int rc = m_sdk.av_seek_frame(m_pFormat.get(), -1, ts, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) {
        // Some files cannot seek backward from the target: take the first key frame after it.
        rc = m_sdk.av_seek_frame(m_pFormat.get(), -1, ts, 0);
        if (rc < 0)
            zolp::debug_printf("MediaDemuxer: cannot seek to %.3f s: %s\r\n", seconds,
                               m_sdk.ErrorText(rc).c_str());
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
    const double from = std::max(seconds - 0.001, 0.0) + m_dStart;
    const int64_t ts = static_cast<int64_t>(std::floor(from * tb.den / tb.num));
    if (m_sdk.av_seek_frame(m_pFormat.get(), m_nVideo, ts, AVSEEK_FLAG_BACKWARD) < 0) DoSeek(0.0);
    AVPacketPtr packet = m_sdk.MakePacket();
    if (!packet) return;
    // Pictures may come out of order: past the first one after `ms` the packets are read on up
    // to the next key frame, and at most a bounded number of them in all.
    bool past = false;
    for (int n = 0; n < kMaxPicturePackets; ++n) {
        if (m_sdk.av_read_frame(m_pFormat.get(), packet.get()) < 0) break;
        const bool ours = packet->stream_index == m_nVideo;
        const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        m_sdk.av_packet_unref(packet.get());
        if (!ours || stamp == AV_NOPTS_VALUE) continue;
        if (past && key) break;
        const int64_t t = to_ms(MediaTimeSeconds(stamp, tb) - m_dStart);
        if (t < ms && t > *before) *before = t;
        if (t > ms && (*after < 0 || t < *after)) {
            *after = t;
            past = true;
        }
    }
}

bool MediaDemuxer::WaitForRoom() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_bStop || m_bSeek) return !m_bStop;
        bool video_enough = m_pVideoQueue->Enough();
        bool audio_enough = m_nAudio < 0 || m_pAudioQueue->Enough();
        size_t bytes = m_pVideoQueue->Bytes() + m_pAudioQueue->Bytes();
        if (!(video_enough && audio_enough) && bytes < kMaxQueuedBytes) return true;
        // Every packet taken from either queue, a seek and the stop wake it.
        m_cv.wait(lock);
    }
}

void MediaDemuxer::Run() {
    AVPacketPtr packet = m_sdk.MakePacket();
    bool at_end = false;
    while (!m_bStop) {
        uint64_t serial;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_bSeek) {
                m_bSeek = false;
                at_end = false;
                double to = m_dSeekTo;
                lock.unlock();
                DoSeek(to);
                continue;
            }
            if (at_end) {
                // Nothing to read until a seek or the stop.
                m_cv.wait(lock, [&] { return m_bStop || m_bSeek; });
                continue;
            }
            serial = m_nSerial;
        }
        if (!WaitForRoom()) break;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_bSeek) continue;
        }
        int rc = m_sdk.av_read_frame(m_pFormat.get(), packet.get());
        if (rc < 0) {
            if (rc != AVERROR_EOF)
                zolp::debug_printf("MediaDemuxer: read stops: %s\r\n", m_sdk.ErrorText(rc).c_str());
            m_pVideoQueue->Push(
                MediaPacket{AVPacketPtr(nullptr, ZOL_AVPacketDeleter{&m_sdk}), serial});
            m_pAudioQueue->Push(
                MediaPacket{AVPacketPtr(nullptr, ZOL_AVPacketDeleter{&m_sdk}), serial});
            at_end = true;
            continue;
        }
        MediaPacketQueue* target = packet->stream_index == m_nVideo   ? m_pVideoQueue
                                   : packet->stream_index == m_nAudio ? m_pAudioQueue
                                                                      : nullptr;
        if (target == nullptr) {
            m_sdk.av_packet_unref(packet.get());
            continue;
        }
        // The queue takes this packet; the next read goes into a fresh one.
        AVPacketPtr next = m_sdk.MakePacket();
        if (!next) {
            m_sdk.av_packet_unref(packet.get());
            continue;
        }
        target->Push(MediaPacket{std::move(packet), serial});
        packet = std::move(next);
    }
}
