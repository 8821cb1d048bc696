// The media-file writer: the encoded video of media.cpp and AAC sound, muxed into MP4.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "writer/ffmpeg_ptr.h"
#include "writer/media.h"
#include "writer/zolp_writer.h"

namespace zolp::writer {
namespace {

using detail::AVCodecContextUPtr;
using detail::AVFrameUPtr;
using detail::AVPacketUPtr;

// Muxes one video and at most one sound track into an MP4. The pictures arrive already encoded
// from produce_media, while the sound is encoded to AAC block by block as the pictures are
// written. Both streams must exist before the file head is written, and the AAC encoder must be
// emptied before the trailer. Video time is counted in frames and sound time in samples, and both
// are rescaled to their stream's time base just before a packet is handed over. The muxer lives in
// a scope of its own, so the file is closed before it is measured or removed.
constexpr int kSoundRate = 16000;

std::string av_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof(buf));
    return buf;
}

// avformat_free_context does not close the I/O handle, so that is done first. pb is still null
// when a step before avio_open failed.
struct OutputDeleter {
    void operator()(AVFormatContext* p) const {
        if (p->pb != nullptr) avio_closep(&p->pb);
        avformat_free_context(p);
    }
};
using AVFormatOutputUPtr = std::unique_ptr<AVFormatContext, OutputDeleter>;

class Muxer {
public:
    // Call it once per object: the streams, the encoder and audio_frames_ are not reset. info must
    // not be null and is filled only on success; error may be null.
    bool Write(const std::string& path, const MediaSpec& spec, const detail::MediaData& media,
               MediaFileInfo* info, std::string* error) {
        AVFormatContext* fmt = nullptr;
        int rc = avformat_alloc_output_context2(&fmt, nullptr, "mp4", path.c_str());
        if (rc < 0) return Fail(error, "cannot make an MP4 file: " + av_text(rc));
        fmt_.reset(fmt);
        if (!AddVideo(spec, media, error)) return false;
        if (spec.audio != AudioKind::kNone && !AddAudio(error)) return false;
        if ((rc = avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0)
            return Fail(error, "cannot create " + path + ": " + av_text(rc));
        // Writing the head may change the time base of either stream. Packets are therefore
        // rescaled from the unit they were counted in, even where the two looked equal before.
        if ((rc = avformat_write_header(fmt, nullptr)) < 0)
            return Fail(error, "cannot write the file head: " + av_text(rc));
        // The sound ends with the last picture: 50 frames at 25 fps give 32000 samples.
        const int64_t total_sound = static_cast<int64_t>(media.frame_count) * kSoundRate / spec.fps;
        int64_t sound_at = 0;
        for (int i = 0; i < media.frame_count; ++i) {
            // Sound up to the end of this picture goes first, so the file interleaves evenly.
            const int64_t sound_until = static_cast<int64_t>(i + 1) * kSoundRate / spec.fps;
            // At 25 fps with 1024-sample blocks, picture 0 ends at sample 640 and gets the block
            // at 0, picture 1 ends at 1280 and gets the block at 1024, and picture 2 ends at 1920
            // and gets none, as the next block starts at 2048. The last block may run past
            // total_sound.
            while (audio_ && sound_at < sound_until && sound_at < total_sound) {
                if (!WriteSound(spec, media, sound_at, error)) return false;
                sound_at += audio_->frame_size;
            }
            // Distinct frames repeat in a cycle: with 10 of them, picture 23 takes frame 3. The
            // list must not be empty.
            const detail::EncodedFrame& f =
                media.video[static_cast<size_t>(i) % media.video.size()];
            if (!WriteVideo(f, i, error)) return false;
        }
        // The encoder holds samples back, and its last packets must be in the file before the
        // trailer completes the sample tables.
        if (audio_ && !FlushSound(error)) return false;
        if ((rc = av_write_trailer(fmt)) < 0)
            return Fail(error, "cannot finish the file: " + av_text(rc));
        info->video_frames = media.frame_count;
        info->audio_frames = audio_frames_;
        info->seconds = static_cast<double>(media.frame_count) / spec.fps;
        info->encoded = media.info;
        return true;
    }

private:
    static bool Fail(std::string* error, const std::string& text) {
        if (error != nullptr) *error = text;
        return false;
    }

    bool AddVideo(const MediaSpec& spec, const detail::MediaData& media, std::string* error) {
        video_ = avformat_new_stream(fmt_.get(), nullptr);
        if (video_ == nullptr) return Fail(error, "out of memory for a stream");
        AVCodecParameters* par = video_->codecpar;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = spec.codec == VideoCodec::kH264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
        par->width = spec.width;
        par->height = spec.height;
        par->format = AV_PIX_FMT_YUV420P;
        if (!media.extradata.empty()) {
            // The stream parameters free this buffer with FFmpeg's allocator, so it must come from
            // there too. FFmpeg also expects zeroed padding after the data, which extradata_size
            // leaves out.
            par->extradata = static_cast<uint8_t*>(
                av_mallocz(media.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (par->extradata == nullptr) return Fail(error, "out of memory");
            std::memcpy(par->extradata, media.extradata.data(), media.extradata.size());
            par->extradata_size = static_cast<int>(media.extradata.size());
        }
        // One tick is one picture. video_tb_ keeps this unit because the stream's own time base is
        // only a request to the muxer.
        video_tb_ = AVRational{1, spec.fps};
        video_->time_base = video_tb_;
        video_->avg_frame_rate = AVRational{spec.fps, 1};
        return true;
    }

    bool AddAudio(std::string* error) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (codec == nullptr) return Fail(error, "FFmpeg has no AAC encoder");
        audio_.reset(avcodec_alloc_context3(codec));
        audio_->sample_rate = kSoundRate;
        audio_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        av_channel_layout_copy(&audio_->ch_layout, &mono);
        audio_->bit_rate = 48000;
        audio_->time_base = AVRational{1, kSoundRate};
        // MP4 stores the AAC configuration in the track description, not in the packets. The flag
        // must be set before the encoder is opened.
        audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int rc = avcodec_open2(audio_.get(), codec, nullptr);
        if (rc < 0) return Fail(error, "cannot open the AAC encoder: " + av_text(rc));
        audio_stream_ = avformat_new_stream(fmt_.get(), nullptr);
        if (audio_stream_ == nullptr) return Fail(error, "out of memory for a stream");
        // Copied after the open, since only then does the encoder context hold its extradata.
        avcodec_parameters_from_context(audio_stream_->codecpar, audio_.get());
        audio_stream_->time_base = audio_->time_base;
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        return true;
    }

    // Uses the picture number as both decode and display time, so frames must come in display
    // order with no reordering. The bytes are copied because a cycled frame is written more than
    // once.
    bool WriteVideo(const detail::EncodedFrame& f, int n, std::string* error) {
        AVPacketUPtr pkt(av_packet_alloc());
        if (av_new_packet(pkt.get(), static_cast<int>(f.data.size())) < 0)
            return Fail(error, "out of memory for a packet");
        std::memcpy(pkt->data, f.data.data(), f.data.size());
        pkt->stream_index = video_->index;
        pkt->pts = pkt->dts = n;
        pkt->duration = 1;
        if (f.key) pkt->flags |= AV_PKT_FLAG_KEY;
        av_packet_rescale_ts(pkt.get(), video_tb_, video_->time_base);
        int rc = av_interleaved_write_frame(fmt_.get(), pkt.get());
        return rc >= 0 || Fail(error, "cannot write a picture: " + av_text(rc));
    }

    // Encodes one block of frame_size samples starting at sample `first`, which also serves as its
    // timestamp because the time base is 1/16000.
    bool WriteSound(const MediaSpec& spec, const detail::MediaData& media, int64_t first,
                    std::string* error) {
        const int n = audio_->frame_size;
        std::vector<int16_t> pcm = detail::sound_samples(spec, media, first, n);
        // av_frame_get_buffer sizes the buffer from these fields, and the unref after sending
        // clears them, so they are set again for each block.
        frame_->nb_samples = n;
        frame_->format = audio_->sample_fmt;
        frame_->sample_rate = kSoundRate;
        av_channel_layout_copy(&frame_->ch_layout, &audio_->ch_layout);
        if (av_frame_get_buffer(frame_.get(), 0) < 0) return Fail(error, "out of memory");
        float* out = reinterpret_cast<float*>(frame_->data[0]);
        // Maps 16-bit samples to the range -1 up to just under 1: 16384 becomes 0.5.
        for (int i = 0; i < n; ++i) out[i] = pcm[static_cast<size_t>(i)] / 32768.0f;
        frame_->pts = first;
        int rc = avcodec_send_frame(audio_.get(), frame_.get());
        av_frame_unref(frame_.get());
        if (rc < 0) return Fail(error, "cannot encode sound: " + av_text(rc));
        return Drain(error);
    }

    bool FlushSound(std::string* error) {
        // A null frame tells the encoder that the input has ended, so Drain then gets what it
        // still holds.
        avcodec_send_frame(audio_.get(), nullptr);
        return Drain(error);
    }

    // One block sent may yield no packet or several, so this reads until the encoder has none
    // ready. Writing takes over the packet's data and leaves packet_ blank for the next round.
    bool Drain(std::string* error) {
        while (avcodec_receive_packet(audio_.get(), packet_.get()) == 0) {
            packet_->stream_index = audio_stream_->index;
            av_packet_rescale_ts(packet_.get(), audio_->time_base, audio_stream_->time_base);
            int rc = av_interleaved_write_frame(fmt_.get(), packet_.get());
            if (rc < 0) return Fail(error, "cannot write sound: " + av_text(rc));
            ++audio_frames_;
        }
        return true;
    }

    AVFormatOutputUPtr fmt_;
    // Both streams belong to fmt_ and are freed with it.
    AVStream* video_ = nullptr;
    AVStream* audio_stream_ = nullptr;
    AVRational video_tb_{1, 25};
    // Null when the file has no sound; Write tests this to skip all sound steps.
    AVCodecContextUPtr audio_;
    AVFrameUPtr frame_;
    AVPacketUPtr packet_;
    // Counts packets out of the encoder, not blocks sent in.
    int audio_frames_ = 0;
};

}  // namespace

bool write_media_file(const std::string& path, const MediaSpec& spec, MediaFileInfo* info,
                      std::string* error) {
    if (spec.audio == AudioKind::kPcm540) {
        if (error != nullptr) *error = "media files carry AAC sound (or none)";
        return false;
    }
    if (spec.frame_count <= 0) {
        if (error != nullptr) *error = "a media file needs at least one frame";
        return false;
    }
    detail::MediaData media;
    // No limit on frame size here, and the parameter sets are asked for out of band, for AddVideo
    // to store in the track.
    if (!detail::produce_media(spec, 0, 0, &media, error, true)) return false;
    MediaFileInfo local;
    bool ok;
    {
        Muxer muxer;
        ok = muxer.Write(path, spec, media, info != nullptr ? info : &local, error);
    }  // the file is closed here
    std::error_code ec;
    if (!ok) {
        // The error_code overload does not throw, and its result is ignored so that the caller
        // sees the message of the original failure.
        std::filesystem::remove(path, ec);
        return false;
    }
    if (info != nullptr)
        info->file_size = static_cast<int64_t>(std::filesystem::file_size(path, ec));
    return true;
}

}  // namespace zolp::writer
