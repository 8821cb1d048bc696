/*
 * Builds a ready decoder for one stream: finds the codec, allocates a context, copies the stream's
 * parameters into it and opens it, with a null pointer and a text at the first step that fails.
 */
#include "playsdk/media/media_ffmpeg.h"

AVCodecContextPtr OpenStreamDecoder(const ZOL_H264_Sdk& sdk, const AVStream* stream, int threads,
                                    std::string* error) {
    AVCodecContextPtr context(nullptr, ZOL_AVCodecContextDeleter{&sdk});
    const AVCodecParameters* par = stream->codecpar;
    const char* kind = par->codec_type == AVMEDIA_TYPE_AUDIO ? "audio" : "video";
    const AVCodec* codec = sdk.avcodec_find_decoder(par->codec_id);
    if (codec == nullptr) {
        *error = std::string("no decoder for ") + kind + " " + sdk.avcodec_get_name(par->codec_id);
        return context;
    }
    context.reset(sdk.avcodec_alloc_context3(codec));
    if (!context) {
        *error = std::string("cannot allocate a decoder for ") + kind;
        return context;
    }
    int rc = sdk.avcodec_parameters_to_context(context.get(), par);
    if (rc >= 0) {
        // Must be set before avcodec_open2, which sets up the decoding threads.
        context->thread_count = threads;
        // The codec parameters do not carry the unit of the packets' time stamps.
        context->pkt_timebase = stream->time_base;
        rc = sdk.avcodec_open2(context.get(), codec, nullptr);
    }
    if (rc < 0) {
        *error = std::string("cannot open the ") + kind + " decoder: " + sdk.ErrorText(rc);
        // Frees the context that failed to open, so the caller gets null.
        context.reset();
    }
    return context;
}
