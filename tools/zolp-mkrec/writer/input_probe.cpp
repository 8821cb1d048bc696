// probe_input: the picture size, frame rate and length of an input video file, so zolp-mkrec
// can take them over when it is not told otherwise.
#include <cmath>

#include "writer/ffmpeg_ptr.h"
#include "writer/zolp_writer.h"

namespace zolp::writer {

bool probe_input(const std::string& path, InputFacts* out, std::string* error) {
    auto fail = [&](const std::string& text, int rc) {
        if (error != nullptr) {
            *error = text;
            if (rc < 0) {
                char buf[AV_ERROR_MAX_STRING_SIZE] = {};
                av_strerror(rc, buf, sizeof(buf));
                *error += std::string(": ") + buf;
            }
        }
        return false;
    };
    AVFormatContext* raw = nullptr;
    int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (rc < 0) return fail("cannot open " + path, rc);
    detail::AVFormatInputUPtr fmt(raw);
    if ((rc = avformat_find_stream_info(raw, nullptr)) < 0)
        return fail("cannot read streams of " + path, rc);
    const int video = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) return fail(path + " has no video stream", 0);
    const AVStream* st = raw->streams[video];
    InputFacts facts;
    // The encoders take even sizes only.
    facts.width = st->codecpar->width & ~1;
    facts.height = st->codecpar->height & ~1;
    AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    const double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 25.0;
    facts.fps = static_cast<int>(std::lround(fps));
    if (facts.fps < 1) facts.fps = 1;
    if (facts.fps > 255) facts.fps = 255;
    if (st->nb_frames > 0) {
        facts.frames = static_cast<int>(st->nb_frames);
    } else {
        // The container does not say: count the video packets.
        detail::AVPacketUPtr pkt(av_packet_alloc());
        while (av_read_frame(raw, pkt.get()) >= 0) {
            if (pkt->stream_index == video) ++facts.frames;
            av_packet_unref(pkt.get());
        }
    }
    if (facts.width <= 0 || facts.height <= 0 || facts.frames <= 0)
        return fail(path + " has no pictures", 0);
    *out = facts;
    return true;
}

}  // namespace zolp::writer
