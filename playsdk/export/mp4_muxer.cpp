/*
 * Packs finished H.264 or H.265 access units and 16-bit mono samples into a container file, or
 * into one MP4 fragment handed to a callback. Describe sets up the streams and the AAC encoder for
 * both ways; Open is then followed by the writes and Finish, OpenFragment by the same writes and
 * FinishFragment. A picture waits in `pending_` until the next one fixes its duration, and samples
 * wait in `sound_` until they fill an encoder frame; both then pass through libavformat's
 * interleaving writer. `header_written_` tells whether pictures may be written, and `forward_`
 * whether the bytes libavformat produces reach the sink or are dropped.
 */
#include "playsdk/export/mp4_muxer.h"

#include <algorithm>

namespace zolp::exporter {

namespace {

constexpr AVRational kMicroseconds{1, 1000000};
// One tick is one sample, so plain sample counts serve as the encoder's time stamps.
constexpr AVRational kSoundBase{1, kSoundRate};
constexpr int kAacBitRate = 48000;

// libavformat's name of the container's muxer, and ours in the reasons of failures.
const char* muxer_name(Container container) {
    return container == Container::kMatroska ? "matroska"
           : container == Container::kMov    ? "mov"
                                             : "mp4";
}
const char* container_name(Container container) {
    return container == Container::kMatroska ? "Matroska"
           : container == Container::kMov    ? "QuickTime"
                                             : "MP4";
}

// `nal` points at the NAL header just past the start code, and at least one byte must be there.
// H.265 keeps the type in bits 1 to 6 (0x42 gives 33, the SPS), H.264 in the low five bits (0x67
// gives 7, the SPS; 0x68 gives 8, the PPS).
bool is_parameter_set(const unsigned char* nal, VideoCoding coding) {
    if (coding == VideoCoding::kH265) {
        const int type = (nal[0] >> 1) & 0x3f;
        return type >= 32 && type <= 34;
    }
    const int type = nal[0] & 0x1f;
    return type == 7 || type == 8;
}

}  // namespace

// Works in two passes: the first notes where each unit begins, the second cuts each one off at the
// next start code and copies the parameter sets. Data without a start code gives an empty result.
std::vector<unsigned char> parameter_sets_of(const unsigned char* data, size_t size,
                                             VideoCoding coding) {
    std::vector<unsigned char> out;
    // Start of each NAL unit (just past its start code).
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            starts.push_back(i + 3);
            // Together with the loop's own step this lands just past the start code.
            i += 2;
        }
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t begin = starts[k];
        // The next entry of `starts` lies past its start code, so three bytes back is where that
        // code begins. The last unit runs to the end of the data.
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : size;
        // A four-byte start code leaves a zero before the next three-byte one.
        while (end > begin && data[end - 1] == 0 && k + 1 < starts.size()) --end;
        // Two start codes in a row leave an empty unit; the length test comes first so that no
        // header byte is read from it.
        if (end <= begin || !is_parameter_set(data + begin, coding)) continue;
        static const unsigned char kStart[4] = {0, 0, 0, 1};
        out.insert(out.end(), kStart, kStart + 4);
        out.insert(out.end(), data + begin, data + end);
    }
    return out;
}

// Releases the I/O before the context that points to it. The two kinds differ: a sink's context
// and buffer came from this muxer, a file's from avio_open.
void Mp4Muxer::FormatContextDeleter::operator()(AVFormatContext* context) const {
    if (context == nullptr || sdk == nullptr) return;
    if (own_io && context->pb != nullptr) {
        // The buffer is taken from the context, not from a pointer saved at the start, because
        // libavformat may have replaced it. avio_context_free does not free it.
        sdk->av_freep(&context->pb->buffer);
        sdk->avio_context_free(&context->pb);
    } else if (context->pb != nullptr && sdk->avio_closep != nullptr) {
        // Reached when a file was opened but not finished. After Finish `pb` is already null, so
        // the file is not closed twice.
        sdk->avio_closep(&context->pb);
    }
    if (sdk->avformat_free_context != nullptr) sdk->avformat_free_context(context);
}

Mp4Muxer::Mp4Muxer(const ZOL_H264_Sdk& sdk)
    : sdk_(sdk),
      format_(nullptr, FormatContextDeleter{&sdk}),
      aac_(nullptr, ZOL_AVCodecContextDeleter{&sdk}) {}

Mp4Muxer::~Mp4Muxer() = default;

// A negative `rc` is an FFmpeg code and adds its text to the reason; 0 marks a failure without a
// code. The result is false so that callers can return the call itself.
bool Mp4Muxer::Fail(std::string* error, const std::string& what, int rc) {
    if (error != nullptr) *error = rc < 0 ? what + ": " + sdk_.ErrorText(rc) : what;
    return false;
}

bool Mp4Muxer::Open(const std::string& path, const VideoStreamInfo& video, bool sound,
                    std::string* error, Container container) {
    if (!Describe(video, sound, container, error)) return false;
    // The "file:" protocol: a name such as "pipe:1" or a URL is still a file of that name.
    const std::string url = "file:" + path;
    int rc = sdk_.avio_open(&format_->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) return Fail(error, "cannot create " + path, rc);
    rc = sdk_.avformat_write_header(format_.get(), nullptr);
    if (rc < 0)
        return Fail(error, std::string("cannot write the ") + container_name(container) + " head",
                    rc);
    // Set only once the head is out: WriteVideo and Finish refuse to work without it, so no
    // trailer is written to a file that has no head.
    header_written_ = true;
    return true;
}

// libavformat's write callback. While `forward_` is off, the bytes are dropped but reported as
// written, so the muxer carries on as usual.
int Mp4Muxer::SinkWrite(void* opaque, uint8_t* data, int size) {
    auto* self = static_cast<Mp4Muxer*>(opaque);
    if (!self->forward_ || size <= 0) return size;
    // After one refusal the sink is not called again. The flag is kept because avio_flush returns
    // no result; the callers look at it after flushing.
    if (self->sink_failed_ || !self->sink_(data, static_cast<size_t>(size))) {
        self->sink_failed_ = true;
        return AVERROR(EPIPE);
    }
    return size;
}

bool Mp4Muxer::OpenFragment(const ByteSink& sink, const VideoStreamInfo& video, bool sound,
                            bool head_only, int number, int64_t sound_start, std::string* error) {
    if (!Describe(video, sound, Container::kMp4, error)) return false;
    sink_ = sink;
    // The three positions start together: the first frame is stamped with the start sample, and
    // EncodeSound drops the packets that lie before it.
    sound_start_ = sound_end_ = sound_encoded_ = std::max<int64_t>(sound_start, 0);
    constexpr int kIoBuffer = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(sdk_.av_malloc(kIoBuffer));
    if (buffer == nullptr) return Fail(error, "out of memory", 0);
    // The context is write-only and has no seek callback, so the output is a plain forward stream.
    // It keeps `this` as its opaque pointer and must not outlive the muxer.
    AVIOContext* io =
        sdk_.avio_alloc_context(buffer, kIoBuffer, 1, this, nullptr, &Mp4Muxer::SinkWrite, nullptr);
    if (io == nullptr) {
        // No context owns the buffer yet, so it has to be freed by hand here.
        sdk_.av_free(buffer);
        return Fail(error, "out of memory", 0);
    }
    format_->pb = io;
    // Goes together with setting `pb`: without it the deleter would treat the context as a file
    // that FFmpeg opened.
    format_.get_deleter().own_io = true;
    // Fragments made one at a time: an empty movie head, each fragment's decode time its own
    // (not counted from an earlier fragment of this muxer), no edit list, no closing index.
    AVDictionary* options = nullptr;
    sdk_.av_dict_set(&options, "movflags",
                     "frag_custom+empty_moov+default_base_moof+frag_discont+skip_trailer", 0);
    sdk_.av_dict_set(&options, "use_editlist", "0", 0);
    // The times as given: not moved to start at zero as a file's would be.
    sdk_.av_dict_set(&options, "avoid_negative_ts", "disabled", 0);
    sdk_.av_dict_set(&options, "fragment_index", std::to_string(std::max(number, 1)).c_str(), 0);
    // The head is produced in both cases, but it reaches the sink only when it is what the caller
    // asked for.
    forward_ = head_only;
    int rc = sdk_.avformat_write_header(format_.get(), &options);
    // avformat_write_header leaves the options it did not use in the dictionary, which stays ours
    // to free, on failure too.
    sdk_.av_dict_free(&options);
    if (rc < 0) return Fail(error, "cannot write the MP4 head", rc);
    // Must come before `forward_` changes: head bytes still in the buffer would otherwise be lost
    // from a head-only stream or end up in front of the fragment.
    sdk_.avio_flush(io);
    forward_ = false;
    if (sink_failed_) return Fail(error, "the stream's reader has gone", 0);
    // After a head alone it stays false, so WriteVideo and FinishFragment refuse.
    header_written_ = !head_only;
    return true;
}

bool Mp4Muxer::FinishFragment(int64_t end_us, std::string* error) {
    if (!header_written_ || !sink_) return Fail(error, "the fragment is not open", 0);
    // A picture held at 200000 with an end of 260000 lasts 60000. With an end of 200000 or less,
    // at 25 frames per second, it lasts 40000.
    const int64_t duration =
        pending_us_ >= 0 && end_us > pending_us_ ? end_us - pending_us_ : 1000000 / fps_;
    if (!WritePending(duration, error)) return false;
    if (aac_ && !EncodeSound(true, error)) return false;
    forward_ = true;
    // The order matters: the first null packet empties the interleaving queue into the muxer, the
    // second makes the muxer cut the fragment (frag_custom) from what it has gathered. The flush
    // then pushes it out while `forward_` is still on.
    int rc = sdk_.av_interleaved_write_frame(format_.get(), nullptr);
    if (rc >= 0) rc = sdk_.av_write_frame(format_.get(), nullptr);
    sdk_.avio_flush(format_->pb);
    forward_ = false;
    if (sink_failed_) return Fail(error, "the stream's reader has gone", 0);
    if (rc < 0) return Fail(error, "cannot write the fragment", rc);
    // The rest (the muxer's closing) goes nowhere.
    rc = sdk_.av_write_trailer(format_.get());
    // Cleared whatever the trailer's result, so a fragment cannot be ended twice.
    header_written_ = false;
    if (rc < 0) return Fail(error, "cannot end the fragment", rc);
    return true;
}

bool Mp4Muxer::Describe(const VideoStreamInfo& video, bool sound, Container container,
                        std::string* error) {
    if (!sdk_.IsLoaded() || sdk_.avformat_alloc_output_context2 == nullptr)
        return Fail(error, "the FFmpeg libraries for writing do not load", 0);
    AVFormatContext* raw = nullptr;
    // The muxer is chosen by name, with no file name given, so the path's extension plays no part.
    int rc = sdk_.avformat_alloc_output_context2(&raw, nullptr, muxer_name(container), nullptr);
    if (rc < 0 || raw == nullptr)
        return Fail(
            error,
            std::string(container == Container::kMp4 ? "cannot make an " : "cannot make a ") +
                container_name(container) + " writer",
            rc);
    // From here `format_` owns the context and the streams made in it; `video_stream_` and
    // `sound_stream_` are borrowed and die with it.
    format_.reset(raw);
    // Kept above zero because the length of the last picture is 1000000 divided by it.
    fps_ = video.fps > 0 ? video.fps : 25;

    video_stream_ = sdk_.avformat_new_stream(raw, nullptr);
    if (video_stream_ == nullptr) return Fail(error, "cannot add the video stream", 0);
    AVCodecParameters* par = video_stream_->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = video.coding == VideoCoding::kH265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    // "hvc1" is the tag common players look for in MP4 and QuickTime; the muxer's default is
    // "hev1". Matroska names the coding by its codec id and takes no tag.
    if (video.coding == VideoCoding::kH265 && container != Container::kMatroska)
        par->codec_tag = MKTAG('h', 'v', 'c', '1');
    par->width = video.width;
    par->height = video.height;
    if (!video.parameter_sets.empty()) {
        // Has to come from av_malloc, since libavformat frees it along with the stream. The zeroed
        // padding is required because FFmpeg's bit readers may read past the end.
        auto* extra = static_cast<uint8_t*>(
            sdk_.av_malloc(video.parameter_sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (extra == nullptr) return Fail(error, "out of memory", 0);
        std::fill(extra, extra + video.parameter_sets.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::copy(video.parameter_sets.begin(), video.parameter_sets.end(), extra);
        par->extradata = extra;
        par->extradata_size = static_cast<int>(video.parameter_sets.size());
    }
    // Only a wish: avformat_write_header may choose another time base, which is why packets are
    // rescaled to the stream's value when they are written.
    video_stream_->time_base = AVRational{1, 90000};
    video_stream_->avg_frame_rate = AVRational{fps_, 1};

    if (sound) {
        const AVCodec* aac = sdk_.avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (aac == nullptr) return Fail(error, "FFmpeg has no AAC encoder", 0);
        aac_.reset(sdk_.avcodec_alloc_context3(aac));
        if (!aac_) return Fail(error, "cannot make the AAC encoder", 0);
        aac_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        aac_->sample_rate = kSoundRate;
        sdk_.av_channel_layout_default(&aac_->ch_layout, 1);
        aac_->bit_rate = kAacBitRate;
        aac_->time_base = kSoundBase;
        // Such containers keep the encoder's configuration in the head, not in the packets. The
        // flag works only if set before avcodec_open2.
        if (raw->oformat->flags & AVFMT_GLOBALHEADER) aac_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        rc = sdk_.avcodec_open2(aac_.get(), aac, nullptr);
        if (rc < 0) return Fail(error, "cannot open the AAC encoder", rc);
        sound_stream_ = sdk_.avformat_new_stream(raw, nullptr);
        if (sound_stream_ == nullptr) return Fail(error, "cannot add the sound stream", 0);
        // Done after the encoder is opened, as only then are its configuration bytes and its
        // priming length known.
        rc = sdk_.avcodec_parameters_from_context(sound_stream_->codecpar, aac_.get());
        if (rc < 0) return Fail(error, "cannot describe the sound stream", rc);
        // MP4 and QuickTime hide the encoder's priming behind an edit list. Matroska's muxer
        // marks it (CodecDelay) for Opus only: there the priming would come first and push the
        // pictures back by it, so it is left out and the file says there is none.
        drop_priming_ = container == Container::kMatroska;
        if (drop_priming_) sound_stream_->codecpar->initial_padding = 0;
        sound_stream_->time_base = kSoundBase;
    }
    return true;
}

// Writes the held picture with the duration now known; with nothing held it succeeds and does
// nothing.
bool Mp4Muxer::WritePending(int64_t duration_us, std::string* error) {
    if (pending_us_ < 0) return true;
    AVPacketPtr packet = sdk_.MakePacket();
    if (!packet) return Fail(error, "out of memory", 0);
    // Not reference-counted: the muxer copies the bytes it keeps.
    packet->data = pending_.data();
    packet->size = static_cast<int>(pending_.size());
    packet->stream_index = video_stream_->index;
    // One time serves for both stamps, so pictures must arrive in display order. In a 1/90000 time
    // base, 40000 microseconds become 3600 ticks.
    packet->pts = packet->dts =
        sdk_.av_rescale_q(pending_us_, kMicroseconds, video_stream_->time_base);
    packet->duration = sdk_.av_rescale_q(duration_us, kMicroseconds, video_stream_->time_base);
    if (pending_key_) packet->flags |= AV_PKT_FLAG_KEY;
    const int rc = sdk_.av_interleaved_write_frame(format_.get(), packet.get());
    // Cleared before the result is checked, so a picture that failed is not tried again.
    pending_us_ = -1;
    if (rc < 0) return Fail(error, "cannot write a picture", rc);
    ++video_frames_;
    return true;
}

bool Mp4Muxer::WriteVideo(const unsigned char* data, size_t size, bool key, int64_t time_us,
                          std::string* error) {
    if (!header_written_) return Fail(error, "the MP4 file is not open", 0);
    if (pending_us_ >= 0) {
        // Time stamps rise strictly: a frame that claims the same time as the previous one
        // follows it by a millisecond.
        time_us = std::max(time_us, pending_us_ + 1000);
        // With a picture held at 80000 and a new one also claiming 80000, the held one is written
        // with a duration of 1000 and the new one moves to 81000.
        if (!WritePending(time_us - pending_us_, error)) return false;
    }
    // The bytes are copied, because the picture is written only in a later call, when the caller's
    // buffer may be gone.
    pending_.assign(data, data + size);
    pending_key_ = key;
    // Held at zero or above, since a negative time means that no picture is held.
    pending_us_ = std::max<int64_t>(time_us, 0);
    return true;
}

// Without a sound stream the samples are dropped and the call succeeds. An `at` before the end of
// the sound is not honoured: the samples are simply appended.
bool Mp4Muxer::WriteSound(const int16_t* samples, size_t count, int64_t at, std::string* error) {
    if (!aac_) return true;
    // Silence before `at` goes to the encoder a frame at a time: a long gap never sits in memory.
    while (sound_end_ < at) {
        // With the end at 0, `at` 3000 and frames of 1024, the pieces are 1024, 1024 and 952.
        const int64_t piece = std::min<int64_t>(at - sound_end_, SoundFrameSize());
        sound_.insert(sound_.end(), static_cast<size_t>(piece), 0.0f);
        sound_end_ += piece;
        if (!EncodeSound(false, error)) return false;
    }
    // Scales to the encoder's float range: -32768 becomes -1.0, and 32767 stays just below 1.0.
    for (size_t i = 0; i < count; ++i) sound_.push_back(samples[i] / 32768.0f);
    sound_end_ += static_cast<int64_t>(count);
    return EncodeSound(false, error);
}

bool Mp4Muxer::SkipSoundTo(int64_t at, std::string* error) {
    if (!aac_ || at <= sound_end_) return true;
    // The encoder takes whole frames only (a short one ends the stream): the frame begun is
    // completed with silence, and the next one carries the time stamp after the gap.
    if (!sound_.empty()) {
        // With 300 samples waiting and frames of 1024, 724 zeros complete the frame.
        const int64_t rest = SoundFrameSize() - static_cast<int64_t>(sound_.size());
        sound_.insert(sound_.end(), static_cast<size_t>(std::max<int64_t>(rest, 0)), 0.0f);
        sound_end_ += std::max<int64_t>(rest, 0);
        if (!EncodeSound(false, error)) return false;
    }
    // The padding may already have passed `at`; the end of the sound never moves back.
    sound_end_ = std::max(sound_end_, at);
    // `sound_` is empty at this point, so the next sample is also the next to be encoded and both
    // positions must agree.
    sound_encoded_ = sound_end_;
    return true;
}

// Falls back to 1024, the usual AAC frame length, when there is no encoder or it names no size.
int Mp4Muxer::SoundFrameSize() const {
    return aac_ && aac_->frame_size > 0 ? aac_->frame_size : 1024;
}

// Sends the waiting samples to the encoder in whole frames and writes each packet that comes back.
// With `flush` a shorter last frame goes too and the encoder is emptied, after which it takes no
// more sound.
bool Mp4Muxer::EncodeSound(bool flush, std::string* error) {
    const int frame_size = SoundFrameSize();
    size_t used = 0;
    auto drain = [&]() {
        for (;;) {
            AVPacketPtr packet = sdk_.MakePacket();
            if (!packet) return Fail(error, "out of memory", 0);
            int rc = sdk_.avcodec_receive_packet(aac_.get(), packet.get());
            // The encoder wants more input, or has given its last packet after a flush; both are a
            // normal end of draining.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return Fail(error, "cannot encode the sound", rc);
            // A fragment's sound starts at its first sample: the encoder's priming before it
            // would overlap the fragment before. A Matroska file's starts at the first picture.
            if ((sink_ || drop_priming_) && packet->pts < sound_start_) continue;
            packet->stream_index = sound_stream_->index;
            packet->pts = sdk_.av_rescale_q(packet->pts, kSoundBase, sound_stream_->time_base);
            packet->dts = sdk_.av_rescale_q(packet->dts, kSoundBase, sound_stream_->time_base);
            packet->duration =
                sdk_.av_rescale_q(packet->duration, kSoundBase, sound_stream_->time_base);
            rc = sdk_.av_interleaved_write_frame(format_.get(), packet.get());
            if (rc < 0) return Fail(error, "cannot write the sound", rc);
        }
    };
    // With 2500 samples and frames of 1024, two frames go out and 452 samples wait; a flush sends
    // those as a short frame.
    while (sound_.size() - used >= static_cast<size_t>(frame_size) ||
           (flush && sound_.size() > used)) {
        const int n = static_cast<int>(
            std::min<size_t>(static_cast<size_t>(frame_size), sound_.size() - used));
        AVFramePtr frame = sdk_.MakeFrame();
        if (!frame) return Fail(error, "out of memory", 0);
        frame->nb_samples = n;
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = kSoundRate;
        sdk_.av_channel_layout_default(&frame->ch_layout, 1);
        // Allocates from the sample count, format and layout, so those must be set first.
        int rc = sdk_.av_frame_get_buffer(frame.get(), 0);
        if (rc < 0) return Fail(error, "out of memory", rc);
        std::copy(sound_.begin() + static_cast<ptrdiff_t>(used),
                  sound_.begin() + static_cast<ptrdiff_t>(used) + n,
                  reinterpret_cast<float*>(frame->data[0]));
        frame->pts = sound_encoded_;
        sound_encoded_ += n;
        used += static_cast<size_t>(n);
        rc = sdk_.avcodec_send_frame(aac_.get(), frame.get());
        if (rc < 0) return Fail(error, "cannot encode the sound", rc);
        if (!drain()) return false;
    }
    // Removed in one go after the loop; `used` spares moving the rest of the samples for every
    // frame.
    sound_.erase(sound_.begin(), sound_.begin() + static_cast<ptrdiff_t>(used));
    if (flush) {
        // A null frame starts the encoder's draining. AVERROR_EOF only says that this has begun
        // already.
        const int rc = sdk_.avcodec_send_frame(aac_.get(), nullptr);
        if (rc < 0 && rc != AVERROR_EOF) return Fail(error, "cannot end the sound", rc);
        if (!drain()) return false;
    }
    return true;
}

// Order matters: the held picture and the encoder's rest must be in before the trailer, which
// writes the index over them.
bool Mp4Muxer::Finish(std::string* error) {
    if (!header_written_) return Fail(error, "the MP4 file is not open", 0);
    if (!WritePending(1000000 / fps_, error)) return false;
    if (aac_ && !EncodeSound(true, error)) return false;
    int rc = sdk_.av_write_trailer(format_.get());
    if (rc < 0) return Fail(error, "cannot write the MP4 index", rc);
    // Closing flushes the last buffered bytes, so a late write error, such as a full disk, shows
    // up here. It also nulls `pb`, which keeps the deleter from closing the file again.
    rc = sdk_.avio_closep(&format_->pb);
    if (rc < 0) return Fail(error, "cannot close the MP4 file", rc);
    return true;
}

}  // namespace zolp::exporter
