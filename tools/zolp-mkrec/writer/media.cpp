// Pictures and sound for the writer: synthetic or taken from a video file, and the video encode.
#include "writer/media.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "platform/bitmap_font.h"
#include "writer/ffmpeg_ptr.h"
#include "writer/h264_unreference.h"

namespace zolp::writer::detail {

const AVCodec* find_encoder(VideoCodec codec);

namespace {

std::string av_error_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof(buf));
    return buf;
}

// `error` may be null, in which case the text is dropped.
void set_error(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
}

}  // namespace

// The named library comes first because encode has detailed settings for it. Otherwise FFmpeg's
// default encoder for the format is taken, and null means there is none.
const AVCodec* find_encoder(VideoCodec codec) {
    const char* preferred = codec == VideoCodec::kH264 ? "libx264" : "libx265";
    const AVCodec* c = avcodec_find_encoder_by_name(preferred);
    if (c == nullptr)
        c = avcodec_find_encoder(codec == VideoCodec::kH264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
    return c;
}

namespace {

// The synthetic picture of frame `n`: a drifting gradient with a box that shows the frame
// number, the date and the time (the local calendar form of `time`, seconds since 1970 UTC:
// what the viewer shows for the picture).
void draw_synthetic(AVFrame* f, int n, uint32_t time) {
    int w = f->width, h = f->height;
    for (int y = 0; y < h; ++y) {
        unsigned char* row = f->data[0] + y * f->linesize[0];
        for (int x = 0; x < w; ++x)
            row[x] = static_cast<unsigned char>(64 + ((x + y / 2 + n * 4) & 0x7F));
    }
    for (int p = 1; p < 3; ++p) {
        // The two chroma planes drift in opposite directions, 128 to 159 and 128 down to 97, and
        // start over after 32 frames.
        unsigned char v = static_cast<unsigned char>(p == 1 ? 128 + (n % 32) : 128 - (n % 32));
        for (int y = 0; y < (h + 1) / 2; ++y)
            std::memset(f->data[p] + y * f->linesize[p], v, (w + 1) / 2);
    }
    // The text grows with the picture: a height of 288 gives scale 4, a box 116 high and 248 wide.
    // Heights below 144 use scale 1.
    int scale = h / 72 > 1 ? h / 72 : 1;
    int line = 9 * scale;
    int box_h = 3 * line + 2 * scale;
    int box_w = 10 * 6 * scale + 2 * scale;
    // Both limits keep the fill inside pictures smaller than the box.
    for (int y = 0; y < box_h && y < h; ++y)
        std::memset(f->data[0] + y * f->linesize[0], 16, box_w < w ? box_w : w);

    char num[32];
    std::snprintf(num, sizeof(num), "#%06d", n);
    time_t t = static_cast<time_t>(time);
    struct tm cal;
    localtime_r(&t, &cal);
    char date[32], clock[32];
    std::strftime(date, sizeof(date), "%Y-%m-%d", &cal);
    std::strftime(clock, sizeof(clock), "%H:%M:%S", &cal);
    zolp::draw_text(f->data[0], f->linesize[0], w, h, scale, scale, scale, num, 235);
    zolp::draw_text(f->data[0], f->linesize[0], w, h, scale, scale + line, scale, date, 235);
    zolp::draw_text(f->data[0], f->linesize[0], w, h, scale, scale + 2 * line, scale, clock, 235);
}

// Pictures and sound of an input file, scaled to the wanted size.
class InputReader {
public:
    bool Open(const MediaSpec& spec, std::string* error) {
        AVFormatContext* fmt = nullptr;
        int rc = avformat_open_input(&fmt, spec.input.c_str(), nullptr, nullptr);
        if (rc < 0) {
            set_error(error, "cannot open " + spec.input + ": " + av_error_text(rc));
            return false;
        }
        // fmt_ takes ownership at once, so the early returns below need no cleanup of their own.
        fmt_.reset(fmt);
        if ((rc = avformat_find_stream_info(fmt, nullptr)) < 0) {
            set_error(error, "cannot read streams of " + spec.input + ": " + av_error_text(rc));
            return false;
        }
        video_ = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (video_ < 0) {
            set_error(error, spec.input + " has no video stream");
            return false;
        }
        if (!OpenDecoder(video_, &vdec_, error)) return false;
        if (spec.audio != AudioKind::kNone) {
            audio_ = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, video_, nullptr, 0);
            // Sound that cannot be decoded is no failure: audio_ goes back to -1 and the pictures
            // are read without it.
            if (audio_ >= 0 && !OpenDecoder(audio_, &adec_, error)) audio_ = -1;
        }
        width_ = spec.width;
        height_ = spec.height;
        // Samples at 16 kHz for the full length plus one second to spare: 250 frames at 25 fps
        // give 160000 + 16000. The product is taken in 64 bits because 32 would overflow beyond
        // about 134000 frames.
        want_sound_ = static_cast<int64_t>(spec.frame_count) * 16000 / spec.fps + 16000;
        return true;
    }

    bool HasSound() const { return audio_ >= 0; }

    // Reads up to `count` pictures (YUV 4:2:0 at the wanted size) and the sound beside them.
    bool Read(int count, std::vector<AVFrameUPtr>* pictures, std::vector<int16_t>* sound,
              std::string* error) {
        AVPacketUPtr pkt(av_packet_alloc());
        AVFrameUPtr frame(av_frame_alloc());
        bool draining = false;
        while (static_cast<int>(pictures->size()) < count) {
            int rc = draining ? AVERROR_EOF : av_read_frame(fmt_.get(), pkt.get());
            if (rc < 0) {
                if (draining) break;
                draining = true;
                // The null packet tells the decoder that no more input comes, so the loop below
                // can collect the pictures it still holds. A read error is treated like the end of
                // the file.
                avcodec_send_packet(vdec_.get(), nullptr);
            } else {
                // Sound is gathered only as far as the file is read for pictures. DecodeAudio may
                // set audio_ to -1, after which its packets are passed over.
                if (pkt->stream_index == audio_ &&
                    static_cast<int64_t>(sound->size()) < want_sound_)
                    DecodeAudio(pkt.get(), sound);
                if (pkt->stream_index != video_) {
                    av_packet_unref(pkt.get());
                    continue;
                }
                avcodec_send_packet(vdec_.get(), pkt.get());
                av_packet_unref(pkt.get());
            }
            // The decoder is emptied after each packet, so it has room for the next one.
            while (avcodec_receive_frame(vdec_.get(), frame.get()) == 0) {
                // Pictures beyond `count` are still received but not scaled or kept.
                if (static_cast<int>(pictures->size()) < count) {
                    AVFrameUPtr out = Scale(frame.get(), error);
                    if (!out) return false;
                    pictures->push_back(std::move(out));
                }
                av_frame_unref(frame.get());
            }
            if (draining) break;
        }
        // Fewer pictures than asked for is still success, as encode starts over from the first
        // when they run out.
        return true;
    }

private:
    bool OpenDecoder(int stream, AVCodecContextUPtr* ctx, std::string* error) {
        AVStream* st = fmt_->streams[stream];
        const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
        if (dec == nullptr) {
            set_error(error, "no decoder for a stream of the input");
            return false;
        }
        ctx->reset(avcodec_alloc_context3(dec));
        // The container holds what the decoder needs to start, such as the codec's extra data, so
        // this must come before avcodec_open2.
        avcodec_parameters_to_context(ctx->get(), st->codecpar);
        (*ctx)->thread_count = 1;
        int rc = avcodec_open2(ctx->get(), dec, nullptr);
        if (rc < 0) {
            set_error(error, "cannot open a decoder of the input: " + av_error_text(rc));
            return false;
        }
        return true;
    }

    // Returns a new frame that owns its pixels, so the decoder's frame can be released afterwards.
    // The picture is stretched to the wanted size without keeping its proportions.
    AVFrameUPtr Scale(const AVFrame* in, std::string* error) {
        AVFrameUPtr out(av_frame_alloc());
        out->format = AV_PIX_FMT_YUV420P;
        out->width = width_;
        out->height = height_;
        if (av_frame_get_buffer(out.get(), 32) < 0) {
            set_error(error, "out of memory for a picture");
            return nullptr;
        }
        // sws_getCachedContext either returns the context it is given or frees it and makes
        // another, so ownership is released to it first. A change of picture size or format in
        // mid-stream is handled this way.
        sws_.reset(sws_getCachedContext(
            sws_.release(), in->width, in->height, static_cast<AVPixelFormat>(in->format), width_,
            height_, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!sws_) {
            set_error(error, "cannot scale the input's pictures");
            return nullptr;
        }
        sws_scale(sws_.get(), in->data, in->linesize, 0, in->height, out->data, out->linesize);
        return out;
    }

    // Appends the packet's sound as mono 16-bit samples at 16 kHz. A packet the decoder rejects
    // adds nothing.
    void DecodeAudio(AVPacket* pkt, std::vector<int16_t>* sound) {
        if (avcodec_send_packet(adec_.get(), pkt) < 0) return;
        AVFrameUPtr frame(av_frame_alloc());
        while (avcodec_receive_frame(adec_.get(), frame.get()) == 0) {
            // The resampler is set up from the first decoded frame, whose layout, format and rate
            // are then used for the later ones too.
            if (!swr_) {
                SwrContext* swr = nullptr;
                AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
                if (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, 16000, &frame->ch_layout,
                                        static_cast<AVSampleFormat>(frame->format),
                                        frame->sample_rate, 0, nullptr) < 0 ||
                    swr_init(swr) < 0) {
                    swr_free(&swr);
                    audio_ = -1;
                    return;
                }
                swr_.reset(swr);
            }
            // An upper bound that counts samples still held in the resampler. The vector is grown
            // by it first and cut back to what was really written.
            int room = swr_get_out_samples(swr_.get(), frame->nb_samples);
            if (room > 0) {
                size_t at = sound->size();
                sound->resize(at + room);
                // Taken after the resize, which may have moved the samples.
                uint8_t* dst = reinterpret_cast<uint8_t*>(sound->data() + at);
                int got = swr_convert(swr_.get(), &dst, room,
                                      const_cast<const uint8_t**>(frame->extended_data),
                                      frame->nb_samples);
                sound->resize(at + (got > 0 ? got : 0));
            }
            av_frame_unref(frame.get());
        }
    }

    AVFormatInputUPtr fmt_;
    AVCodecContextUPtr vdec_, adec_;
    SwsContextUPtr sws_;
    SwrContextUPtr swr_;
    int video_ = -1, audio_ = -1;
    int width_ = 0, height_ = 0;
    int64_t want_sound_ = 0;
};

// Recodes the picture before each key frame, and the last, as a non-reference picture: no
// later picture refers to it, so the stream decodes as it did.
bool unreference_before_keys(const MediaSpec& spec, MediaData* out, std::string* error) {
    // Slices are edited as H.264 syntax, so other codecs are refused before anything is changed.
    if (spec.codec != VideoCodec::kH264) {
        set_error(error, "non-reference pictures are written for H.264 only");
        return false;
    }
    H264Params params;
    const size_t count = out->video.size();
    for (size_t i = 0; i < count; ++i) {
        EncodedFrame& f = out->video[i];
        // The parameter sets are looked for in the key frames' own bytes, not in extradata.
        // Without them the first recoding is refused.
        if (f.key) read_h264_params(f.data, &params);
        // With a GOP of 25 and 60 pictures this picks 24, 49 and 59.
        const bool before_key = (i + 1) % static_cast<size_t>(spec.gop) == 0 || i + 1 == count;
        // A key frame is left alone even when another follows it, as with a GOP of 1, since later
        // pictures may need it.
        if (f.key || !before_key) continue;
        if (!unreference_h264_picture(&f.data, params)) {
            set_error(error, "picture " + std::to_string(i) +
                                 " cannot be written as a non-reference picture");
            return false;
        }
    }
    return true;
}

// Encodes `pictures` (or synthetic ones when empty) into `out`; `quality_step` lowers the
// quality for retries.
bool encode(const MediaSpec& spec, const std::vector<AVFrameUPtr>& pictures, int count,
            uint32_t first_time, int max_frame, int quality_step, bool container, MediaData* out,
            std::string* error) {
    const AVCodec* codec = find_encoder(spec.codec);
    if (codec == nullptr) {
        set_error(error, spec.codec == VideoCodec::kH264 ? "FFmpeg has no H.264 encoder"
                                                         : "FFmpeg has no H.265 encoder");
        return false;
    }
    AVCodecContextUPtr ctx(avcodec_alloc_context3(codec));
    ctx->width = spec.width;
    ctx->height = spec.height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, spec.fps};
    ctx->framerate = AVRational{spec.fps, 1};
    ctx->gop_size = spec.gop;
    // The same value as gop_size, so key frames fall at a fixed distance, which
    // unreference_before_keys and the repeating of whole GOPs count on.
    ctx->keyint_min = spec.gop;
    // Without B-frames packets come out in picture order, so out->video[i] is picture i.
    ctx->max_b_frames = 0;
    ctx->thread_count = 1;
    // Puts the parameter sets into extradata, where a container expects them.
    if (container) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Buffer sizes in kbit: a frame never exceeds the buffer, so this caps one frame's bytes.
    int buf_kbit = max_frame > 0 ? max_frame * 8 / 1000 * 3 / 4 : 3200;
    // The rate refills a quarter of the buffer per frame. For max_frame 100000 the buffer is 600
    // kbit, or 75000 bytes, which leaves a margin, and at 25 fps the rate is 3750 kbit/s.
    int max_kbit = buf_kbit * spec.fps / 4;
    // The four steps of produce_media give 23, 29, 35 and 41; six more is roughly half the
    // bitrate.
    int crf = 23 + 6 * quality_step;
    std::string name = codec->name;
    AVDictionary* opts = nullptr;
    if (name == "libx264") {
        av_dict_set(&opts, "preset", "veryfast", 0);
        av_dict_set_int(&opts, "crf", crf, 0);
        // scenecut=0 prevents key frames between GOP starts, and the zero lookahead keeps the
        // encoder from holding pictures back. The choice of CAVLC is applied in this branch only.
        std::string p =
            "keyint=" + std::to_string(spec.gop) + ":min-keyint=" + std::to_string(spec.gop) +
            ":scenecut=0:bframes=0:rc-lookahead=0:sync-lookahead=0:threads=1"
            ":sliced-threads=0:mbtree=0" +
            std::string(spec.entropy_cavlc ? ":cabac=0" : "") +
            ":vbv-maxrate=" + std::to_string(max_kbit) + ":vbv-bufsize=" + std::to_string(buf_kbit);
        av_dict_set(&opts, "x264-params", p.c_str(), 0);
    } else if (name == "libx265") {
        av_dict_set(&opts, "preset", "ultrafast", 0);
        av_dict_set_int(&opts, "crf", crf, 0);
        // Closed GOPs let decoding start at any key frame, and repeat-headers writes the parameter
        // sets with each of them.
        std::string p =
            "keyint=" + std::to_string(spec.gop) + ":min-keyint=" + std::to_string(spec.gop) +
            ":scenecut=0:bframes=0:open-gop=0:rc-lookahead=0:frame-threads=1:pools=none:wpp=0"
            ":repeat-headers=1:info=0:log-level=error:vbv-maxrate=" +
            std::to_string(max_kbit) + ":vbv-bufsize=" + std::to_string(buf_kbit);
        av_dict_set(&opts, "x265-params", p.c_str(), 0);
    } else {
        // Other encoders get a plain target of half the maximum rate in bit/s, divided further on
        // retries: 3750 kbit/s gives 1875000, then 937500.
        ctx->bit_rate = static_cast<int64_t>(max_kbit) * 500 / (quality_step + 1);
    }
    int rc = avcodec_open2(ctx.get(), codec, &opts);
    // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed before the
    // result is looked at.
    av_dict_free(&opts);
    if (rc < 0) {
        set_error(error, "cannot open encoder " + name + ": " + av_error_text(rc));
        return false;
    }
    out->info.encoder = name;
    out->extradata.assign(ctx->extradata,
                          ctx->extradata + (ctx->extradata ? ctx->extradata_size : 0));
    out->info.max_frame_bytes = 0;
    // A retry calls this function again with the same `out`, so the frames and the maximum of the
    // last attempt are cleared.
    out->video.clear();

    AVFrameUPtr synth;
    if (pictures.empty()) {
        synth.reset(av_frame_alloc());
        synth->format = AV_PIX_FMT_YUV420P;
        synth->width = spec.width;
        synth->height = spec.height;
        if (av_frame_get_buffer(synth.get(), 32) < 0) {
            set_error(error, "out of memory for a picture");
            return false;
        }
    }
    AVPacketUPtr pkt(av_packet_alloc());
    auto drain = [&]() {
        while (avcodec_receive_packet(ctx.get(), pkt.get()) == 0) {
            EncodedFrame ef;
            // Copied, because the packet's buffer is released before the next one is received.
            ef.data.assign(pkt->data, pkt->data + pkt->size);
            ef.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
            if (pkt->size > out->info.max_frame_bytes) out->info.max_frame_bytes = pkt->size;
            out->video.push_back(std::move(ef));
            av_packet_unref(pkt.get());
        }
    };
    for (int i = 0; i < count; ++i) {
        AVFrame* f;
        if (pictures.empty()) {
            // The encoder may still refer to the last picture's buffer. This gives the frame a
            // buffer of its own when it does, so drawing cannot change a picture in use.
            if (av_frame_make_writable(synth.get()) < 0) return false;
            // The clock moves in whole seconds: at 25 fps frame 60 shows first_time + 2.
            draw_synthetic(synth.get(), i, first_time + static_cast<uint32_t>(i / spec.fps));
            f = synth.get();
        } else {
            // Starts again from the first picture when the input is shorter: with 100 pictures,
            // frame 130 shows picture 30.
            f = pictures[static_cast<size_t>(i) % pictures.size()].get();
        }
        // Set on each pass, because one picture can be sent several times and again on a retry.
        // The encoder needs timestamps that rise.
        f->pts = i;
        // Asks for an intra picture at each GOP start and leaves the choice to the encoder
        // elsewhere.
        f->pict_type = i % spec.gop == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if ((rc = avcodec_send_frame(ctx.get(), f)) < 0) {
            set_error(error, "encoding failed: " + av_error_text(rc));
            return false;
        }
        drain();
    }
    avcodec_send_frame(ctx.get(), nullptr);
    drain();
    // A dropped or extra frame would shift later indices against the GOP positions, so the counts
    // must match exactly.
    if (static_cast<int>(out->video.size()) != count) {
        set_error(error, "the encoder returned " + std::to_string(out->video.size()) +
                             " frames for " + std::to_string(count));
        return false;
    }
    return !spec.unreferenced_before_key || unreference_before_keys(spec, out, error);
}

}  // namespace

// Checks the settings, reads the input's pictures once, and encodes them with falling quality
// until the largest frame fits max_frame. The checks come first because later code divides by fps
// and gop.
bool produce_media(const MediaSpec& spec, uint32_t first_time, int max_frame, MediaData* out,
                   std::string* error, bool container) {
    // Chroma planes have half the width and height, so odd sizes are refused.
    if (spec.width <= 0 || spec.height <= 0 || (spec.width & 1) || (spec.height & 1) ||
        spec.width > 4096 || spec.height > 4096) {
        set_error(error, "picture size must be even and within 2..4096");
        return false;
    }
    if (spec.fps <= 0 || spec.fps > 255 || spec.gop <= 0 || spec.frame_count < 0) {
        set_error(error, "frame rate must be 1..255, GOP length positive, frame count >= 0");
        return false;
    }
    if (spec.voice_codes < 0 || spec.voice_codes > 240 || (spec.voice_codes & 1)) {
        set_error(error, "voice code bytes per frame must be even and 0..240");
        return false;
    }
    // The full length, which may exceed the number of frames in out->video when a stretch is to be
    // repeated.
    out->frame_count = spec.frame_count;
    int distinct = spec.frame_count;
    if (spec.reuse_frames > 0 && spec.reuse_frames < spec.frame_count) {
        // Whole GOPs only, so every repeated stretch starts with a key frame.
        distinct = (spec.reuse_frames + spec.gop - 1) / spec.gop * spec.gop;
        // With reuse_frames 30 and a GOP of 25 the count becomes 50, but a recording of 40 frames
        // is cut back to 40 and repeats nothing.
        if (distinct > spec.frame_count) distinct = spec.frame_count;
    }
    std::vector<AVFrameUPtr> pictures;
    out->sound.clear();
    if (!spec.input.empty()) {
        // The reader lives in this block only, so the input and its decoders are closed before
        // encoding starts.
        InputReader reader;
        if (!reader.Open(spec, error)) return false;
        if (!reader.Read(distinct, &pictures, &out->sound, error)) return false;
        // Without this check an input that yields nothing would be replaced by synthetic pictures,
        // since encode takes an empty list to mean that.
        if (pictures.empty()) {
            set_error(error, spec.input + " gave no pictures");
            return false;
        }
    }
    for (int step = 0; step < 4; ++step) {
        // A failing encoder ends the work at once; lower quality is tried only for frames that are
        // too large.
        if (!encode(spec, pictures, distinct, first_time, max_frame, step, container, out, error))
            return false;
        out->info.input_pictures = static_cast<int>(pictures.size());
        // A max_frame of 0 or less means no limit, so the first encoding is accepted.
        if (max_frame <= 0 || out->info.max_frame_bytes <= max_frame) return true;
    }
    set_error(error, "an encoded frame stays larger than " + std::to_string(max_frame) +
                         " bytes; use a smaller picture size");
    return false;
}

// Returns exactly `count` samples from position `first`. The tone is also used when the input gave
// no sound.
std::vector<int16_t> sound_samples(const MediaSpec& spec, const MediaData& media, int64_t first,
                                   int count) {
    if (spec.input.empty() || media.sound.empty()) return synth_tone(spec.tone_hz, first, count);
    std::vector<int16_t> out(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; ++i) {
        int64_t k = first + i;
        // Positions outside the gathered sound stay silent: with 16000 samples, first 15900 and
        // count 320, the first 100 are copied and 220 remain zero.
        if (k >= 0 && k < static_cast<int64_t>(media.sound.size())) out[i] = media.sound[k];
    }
    return out;
}

}  // namespace zolp::writer::detail

namespace zolp::writer {

// Reports the encoder that encode would pick, without opening it. The name is empty when FFmpeg
// has none for the codec.
std::string encoder_name(VideoCodec codec) {
    const AVCodec* c = detail::find_encoder(codec);
    return c != nullptr ? std::string(c->name) : std::string();
}

}  // namespace zolp::writer

// Debian's H.265 encoder library keeps some of its own state past encoder close; leak reports
// from inside it are not ours to fix and would hide real ones. This hook is read only by the
// leak checker of sanitizer builds.
extern "C" const char* __lsan_default_suppressions() {
    // Matches leaks with this library in their allocation stack; other leaks are still reported.
    return "leak:libx265.so\n";
}
