#include "playsdk/export/mp4_muxer.h"

#include <algorithm>

namespace zolp::exporter {

namespace {

constexpr AVRational kMicroseconds{1, 1000000};
constexpr AVRational kSoundBase{1, kSoundRate};
constexpr int kAacBitRate = 48000;

bool is_parameter_set(const unsigned char* nal, VideoCoding coding) {
    if (coding == VideoCoding::kH265) {
        const int type = (nal[0] >> 1) & 0x3f;
        return type >= 32 && type <= 34;
    }
    const int type = nal[0] & 0x1f;
    return type == 7 || type == 8;
}

}  // namespace

std::vector<unsigned char> parameter_sets_of(const unsigned char* data, size_t size,
                                             VideoCoding coding) {
    std::vector<unsigned char> out;
    // Start of each NAL unit (just past its start code).
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t begin = starts[k];
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : size;
        // A four-byte start code leaves a zero before the next three-byte one.
        while (end > begin && data[end - 1] == 0 && k + 1 < starts.size()) --end;
        if (end <= begin || !is_parameter_set(data + begin, coding)) continue;
        static const unsigned char kStart[4] = {0, 0, 0, 1};
        out.insert(out.end(), kStart, kStart + 4);
        out.insert(out.end(), data + begin, data + end);
    }
    return out;
}

void CMp4Muxer::FormatContextDeleter::operator()(AVFormatContext* context) const {
    if (context == nullptr || sdk == nullptr) return;
    if (own_io && context->pb != nullptr) {
        sdk->av_freep(&context->pb->buffer);
        sdk->avio_context_free(&context->pb);
    } else if (context->pb != nullptr && sdk->avio_closep != nullptr) {
        sdk->avio_closep(&context->pb);
    }
    if (sdk->avformat_free_context != nullptr) sdk->avformat_free_context(context);
}

CMp4Muxer::CMp4Muxer(const ZOL_H264_Sdk& sdk)
    : m_sdk(sdk),
      m_pFormat(nullptr, FormatContextDeleter{&sdk}),
      m_pAac(nullptr, ZOL_AVCodecContextDeleter{&sdk}) {}

CMp4Muxer::~CMp4Muxer() = default;

bool CMp4Muxer::Fail(std::string* error, const std::string& what, int rc) {
    if (error != nullptr) *error = rc < 0 ? what + ": " + m_sdk.ErrorText(rc) : what;
    return false;
}

bool CMp4Muxer::Open(const std::string& path, const VideoStreamInfo& video, bool sound,
                     std::string* error) {
    if (!Describe(video, sound, error)) return false;
    // The "file:" protocol: a name such as "pipe:1" or a URL is still a file of that name.
    const std::string url = "file:" + path;
    int rc = m_sdk.avio_open(&m_pFormat->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) return Fail(error, "cannot create " + path, rc);
    rc = m_sdk.avformat_write_header(m_pFormat.get(), nullptr);
    if (rc < 0) return Fail(error, "cannot write the MP4 head", rc);
    m_bHeaderWritten = true;
    return true;
}

int CMp4Muxer::SinkWrite(void* opaque, uint8_t* data, int size) {
    auto* self = static_cast<CMp4Muxer*>(opaque);
    if (!self->m_bForward || size <= 0) return size;
    if (self->m_bSinkFailed || !self->m_sink(data, static_cast<size_t>(size))) {
        self->m_bSinkFailed = true;
        return AVERROR(EPIPE);
    }
    return size;
}

bool CMp4Muxer::OpenFragment(const ByteSink& sink, const VideoStreamInfo& video, bool sound,
                             bool head_only, int number, int64_t sound_start, std::string* error) {
    if (!Describe(video, sound, error)) return false;
    m_sink = sink;
    m_nSoundStart = m_nSoundEnd = m_nSoundEncoded = std::max<int64_t>(sound_start, 0);
    constexpr int kIoBuffer = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(m_sdk.av_malloc(kIoBuffer));
    if (buffer == nullptr) return Fail(error, "out of memory", 0);
    AVIOContext* io = m_sdk.avio_alloc_context(buffer, kIoBuffer, 1, this, nullptr,
                                               &CMp4Muxer::SinkWrite, nullptr);
    if (io == nullptr) {
        m_sdk.av_free(buffer);
        return Fail(error, "out of memory", 0);
    }
    m_pFormat->pb = io;
    m_pFormat.get_deleter().own_io = true;
    // Fragments made one at a time: an empty movie head, each fragment's decode time its own
    // (not counted from an earlier fragment of this muxer), no edit list, no closing index.
    AVDictionary* options = nullptr;
    m_sdk.av_dict_set(&options, "movflags",
                      "frag_custom+empty_moov+default_base_moof+frag_discont+skip_trailer", 0);
    m_sdk.av_dict_set(&options, "use_editlist", "0", 0);
    // The times as given: not moved to start at zero as a file's would be.
    m_sdk.av_dict_set(&options, "avoid_negative_ts", "disabled", 0);
    m_sdk.av_dict_set(&options, "fragment_index", std::to_string(std::max(number, 1)).c_str(), 0);
    m_bForward = head_only;
    int rc = m_sdk.avformat_write_header(m_pFormat.get(), &options);
    m_sdk.av_dict_free(&options);
    if (rc < 0) return Fail(error, "cannot write the MP4 head", rc);
    m_sdk.avio_flush(io);
    m_bForward = false;
    if (m_bSinkFailed) return Fail(error, "the stream's reader has gone", 0);
    m_bHeaderWritten = !head_only;
    return true;
}

bool CMp4Muxer::FinishFragment(int64_t end_us, std::string* error) {
    if (!m_bHeaderWritten || !m_sink) return Fail(error, "the fragment is not open", 0);
    const int64_t duration =
        m_nPendingUs >= 0 && end_us > m_nPendingUs ? end_us - m_nPendingUs : 1000000 / m_nFps;
    if (!WritePending(duration, error)) return false;
    if (m_pAac && !EncodeSound(true, error)) return false;
    m_bForward = true;
    int rc = m_sdk.av_interleaved_write_frame(m_pFormat.get(), nullptr);
    if (rc >= 0) rc = m_sdk.av_write_frame(m_pFormat.get(), nullptr);
    m_sdk.avio_flush(m_pFormat->pb);
    m_bForward = false;
    if (m_bSinkFailed) return Fail(error, "the stream's reader has gone", 0);
    if (rc < 0) return Fail(error, "cannot write the fragment", rc);
    // The rest (the muxer's closing) goes nowhere.
    rc = m_sdk.av_write_trailer(m_pFormat.get());
    m_bHeaderWritten = false;
    if (rc < 0) return Fail(error, "cannot end the fragment", rc);
    return true;
}

bool CMp4Muxer::Describe(const VideoStreamInfo& video, bool sound, std::string* error) {
    if (!m_sdk.IsLoaded() || m_sdk.avformat_alloc_output_context2 == nullptr)
        return Fail(error, "the FFmpeg libraries for writing do not load", 0);
    AVFormatContext* raw = nullptr;
    int rc = m_sdk.avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr);
    if (rc < 0 || raw == nullptr) return Fail(error, "cannot make an MP4 writer", rc);
    m_pFormat.reset(raw);
    m_nFps = video.fps > 0 ? video.fps : 25;

    m_pVideo = m_sdk.avformat_new_stream(raw, nullptr);
    if (m_pVideo == nullptr) return Fail(error, "cannot add the video stream", 0);
    AVCodecParameters* par = m_pVideo->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = video.coding == VideoCoding::kH265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    // "hvc1" is the tag common players look for in MP4; the muxer's default is "hev1".
    if (video.coding == VideoCoding::kH265) par->codec_tag = MKTAG('h', 'v', 'c', '1');
    par->width = video.width;
    par->height = video.height;
    if (!video.parameter_sets.empty()) {
        auto* extra = static_cast<uint8_t*>(
            m_sdk.av_malloc(video.parameter_sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (extra == nullptr) return Fail(error, "out of memory", 0);
        std::fill(extra, extra + video.parameter_sets.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::copy(video.parameter_sets.begin(), video.parameter_sets.end(), extra);
        par->extradata = extra;
        par->extradata_size = static_cast<int>(video.parameter_sets.size());
    }
    m_pVideo->time_base = AVRational{1, 90000};
    m_pVideo->avg_frame_rate = AVRational{m_nFps, 1};

    if (sound) {
        const AVCodec* aac = m_sdk.avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (aac == nullptr) return Fail(error, "FFmpeg has no AAC encoder", 0);
        m_pAac.reset(m_sdk.avcodec_alloc_context3(aac));
        if (!m_pAac) return Fail(error, "cannot make the AAC encoder", 0);
        m_pAac->sample_fmt = AV_SAMPLE_FMT_FLTP;
        m_pAac->sample_rate = kSoundRate;
        m_sdk.av_channel_layout_default(&m_pAac->ch_layout, 1);
        m_pAac->bit_rate = kAacBitRate;
        m_pAac->time_base = kSoundBase;
        if (raw->oformat->flags & AVFMT_GLOBALHEADER) m_pAac->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        rc = m_sdk.avcodec_open2(m_pAac.get(), aac, nullptr);
        if (rc < 0) return Fail(error, "cannot open the AAC encoder", rc);
        m_pSound = m_sdk.avformat_new_stream(raw, nullptr);
        if (m_pSound == nullptr) return Fail(error, "cannot add the sound stream", 0);
        rc = m_sdk.avcodec_parameters_from_context(m_pSound->codecpar, m_pAac.get());
        if (rc < 0) return Fail(error, "cannot describe the sound stream", rc);
        m_pSound->time_base = kSoundBase;
    }
    return true;
}

bool CMp4Muxer::WritePending(int64_t duration_us, std::string* error) {
    if (m_nPendingUs < 0) return true;
    AVPacketPtr packet = m_sdk.MakePacket();
    if (!packet) return Fail(error, "out of memory", 0);
    // Not reference-counted: the muxer copies the bytes it keeps.
    packet->data = m_pending.data();
    packet->size = static_cast<int>(m_pending.size());
    packet->stream_index = m_pVideo->index;
    packet->pts = packet->dts =
        m_sdk.av_rescale_q(m_nPendingUs, kMicroseconds, m_pVideo->time_base);
    packet->duration = m_sdk.av_rescale_q(duration_us, kMicroseconds, m_pVideo->time_base);
    if (m_bPendingKey) packet->flags |= AV_PKT_FLAG_KEY;
    const int rc = m_sdk.av_interleaved_write_frame(m_pFormat.get(), packet.get());
    m_nPendingUs = -1;
    if (rc < 0) return Fail(error, "cannot write a picture", rc);
    ++m_nVideoFrames;
    return true;
}

bool CMp4Muxer::WriteVideo(const unsigned char* data, size_t size, bool key, int64_t time_us,
                           std::string* error) {
    if (!m_bHeaderWritten) return Fail(error, "the MP4 file is not open", 0);
    if (m_nPendingUs >= 0) {
        // Time stamps rise strictly: a frame that claims the same time as the previous one
        // follows it by a millisecond.
        time_us = std::max(time_us, m_nPendingUs + 1000);
        if (!WritePending(time_us - m_nPendingUs, error)) return false;
    }
    m_pending.assign(data, data + size);
    m_bPendingKey = key;
    m_nPendingUs = std::max<int64_t>(time_us, 0);
    return true;
}

bool CMp4Muxer::WriteSound(const int16_t* samples, size_t count, int64_t at, std::string* error) {
    if (!m_pAac) return true;
    // Silence before `at` goes to the encoder a frame at a time: a long gap never sits in memory.
    while (m_nSoundEnd < at) {
        const int64_t piece = std::min<int64_t>(at - m_nSoundEnd, SoundFrameSize());
        m_sound.insert(m_sound.end(), static_cast<size_t>(piece), 0.0f);
        m_nSoundEnd += piece;
        if (!EncodeSound(false, error)) return false;
    }
    for (size_t i = 0; i < count; ++i) m_sound.push_back(samples[i] / 32768.0f);
    m_nSoundEnd += static_cast<int64_t>(count);
    return EncodeSound(false, error);
}

bool CMp4Muxer::SkipSoundTo(int64_t at, std::string* error) {
    if (!m_pAac || at <= m_nSoundEnd) return true;
    // The encoder takes whole frames only (a short one ends the stream): the frame begun is
    // completed with silence, and the next one carries the time stamp after the gap.
    if (!m_sound.empty()) {
        const int64_t rest = SoundFrameSize() - static_cast<int64_t>(m_sound.size());
        m_sound.insert(m_sound.end(), static_cast<size_t>(std::max<int64_t>(rest, 0)), 0.0f);
        m_nSoundEnd += std::max<int64_t>(rest, 0);
        if (!EncodeSound(false, error)) return false;
    }
    m_nSoundEnd = std::max(m_nSoundEnd, at);
    m_nSoundEncoded = m_nSoundEnd;
    return true;
}

int CMp4Muxer::SoundFrameSize() const {
    return m_pAac && m_pAac->frame_size > 0 ? m_pAac->frame_size : 1024;
}

bool CMp4Muxer::EncodeSound(bool flush, std::string* error) {
    const int frame_size = SoundFrameSize();
    size_t used = 0;
    auto drain = [&]() {
        for (;;) {
            AVPacketPtr packet = m_sdk.MakePacket();
            if (!packet) return Fail(error, "out of memory", 0);
            int rc = m_sdk.avcodec_receive_packet(m_pAac.get(), packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return Fail(error, "cannot encode the sound", rc);
            // A fragment's sound starts at its first sample: the encoder's priming before it
            // would overlap the fragment before.
            if (m_sink && packet->pts < m_nSoundStart) continue;
            packet->stream_index = m_pSound->index;
            packet->pts = m_sdk.av_rescale_q(packet->pts, kSoundBase, m_pSound->time_base);
            packet->dts = m_sdk.av_rescale_q(packet->dts, kSoundBase, m_pSound->time_base);
            packet->duration =
                m_sdk.av_rescale_q(packet->duration, kSoundBase, m_pSound->time_base);
            rc = m_sdk.av_interleaved_write_frame(m_pFormat.get(), packet.get());
            if (rc < 0) return Fail(error, "cannot write the sound", rc);
        }
    };
    while (m_sound.size() - used >= static_cast<size_t>(frame_size) ||
           (flush && m_sound.size() > used)) {
        const int n = static_cast<int>(
            std::min<size_t>(static_cast<size_t>(frame_size), m_sound.size() - used));
        AVFramePtr frame = m_sdk.MakeFrame();
        if (!frame) return Fail(error, "out of memory", 0);
        frame->nb_samples = n;
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = kSoundRate;
        m_sdk.av_channel_layout_default(&frame->ch_layout, 1);
        int rc = m_sdk.av_frame_get_buffer(frame.get(), 0);
        if (rc < 0) return Fail(error, "out of memory", rc);
        std::copy(m_sound.begin() + static_cast<ptrdiff_t>(used),
                  m_sound.begin() + static_cast<ptrdiff_t>(used) + n,
                  reinterpret_cast<float*>(frame->data[0]));
        frame->pts = m_nSoundEncoded;
        m_nSoundEncoded += n;
        used += static_cast<size_t>(n);
        rc = m_sdk.avcodec_send_frame(m_pAac.get(), frame.get());
        if (rc < 0) return Fail(error, "cannot encode the sound", rc);
        if (!drain()) return false;
    }
    m_sound.erase(m_sound.begin(), m_sound.begin() + static_cast<ptrdiff_t>(used));
    if (flush) {
        const int rc = m_sdk.avcodec_send_frame(m_pAac.get(), nullptr);
        if (rc < 0 && rc != AVERROR_EOF) return Fail(error, "cannot end the sound", rc);
        if (!drain()) return false;
    }
    return true;
}

bool CMp4Muxer::Finish(std::string* error) {
    if (!m_bHeaderWritten) return Fail(error, "the MP4 file is not open", 0);
    if (!WritePending(1000000 / m_nFps, error)) return false;
    if (m_pAac && !EncodeSound(true, error)) return false;
    int rc = m_sdk.av_write_trailer(m_pFormat.get());
    if (rc < 0) return Fail(error, "cannot write the MP4 index", rc);
    rc = m_sdk.avio_closep(&m_pFormat->pb);
    if (rc < 0) return Fail(error, "cannot close the MP4 file", rc);
    return true;
}

}  // namespace zolp::exporter
