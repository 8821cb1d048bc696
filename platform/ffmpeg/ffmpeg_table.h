// The run-time FFmpeg table: every FFmpeg function the program calls, resolved from libraries
// loaded at run time, with the deleters and the picture buffer that free through it.
//
// LoadDecoder opens libavutil, libswscale, libavcodec and libavformat from one directory by
// their sonames, refuses libraries of another major version than the headers we build against,
// and resolves the function table below. Where the set comes from is found by one rule for
// every loader (LoadFoundDecoder): $ZOLP_DECODER_DIR, then the loader's folder beside the host
// program, then the system's libraries. The players' folder is "<host program
// dir>/Decoder/Decoder_98" (LoadDefaultDecoder); the media-file player's is "<host program
// dir>/Decoder", and it loads libswresample too (ZOL_LibrarySet::kMediaFile). Owners call FFmpeg
// through the table members directly; nothing in this program calls FFmpeg functions by their
// linked names.
//
// Threads: one table belongs to one owner. LoadDecoder/LoadDefaultDecoder/UnloadDecoder run on
// the owner's control thread. Every FFmpeg object made through a table (the unique_ptr aliases
// below hold the table) must be freed before that table is unloaded or destroyed.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zolp {
class FfmpegTable;
}

// The decoder table: every FFmpeg function the program calls, listed once per library. Each
// library's version function comes first in LoadDecoder, which checks the major version before
// it resolves the library's other entries.
// clang-format off
#define ZOL_VERSION_ENTRIES(X)        \
    X(avutil_version)                 \
    X(swscale_version)                \
    X(avcodec_version)                \
    X(avformat_version)
#define ZOL_AVUTIL_ENTRIES(X)         \
    X(av_image_alloc)                 \
    X(av_freep)                       \
    X(av_free)                        \
    X(av_frame_alloc)                 \
    X(av_frame_free)                  \
    X(av_frame_ref)                   \
    X(av_frame_unref)                 \
    X(av_frame_move_ref)              \
    X(av_channel_layout_default)      \
    X(av_channel_layout_uninit)       \
    X(av_strerror)                    \
    X(av_pix_fmt_count_planes)        \
    X(av_pix_fmt_desc_get)
#define ZOL_SWSCALE_ENTRIES(X)        \
    X(sws_getCachedContext)           \
    X(sws_scale)                      \
    X(sws_freeContext)
#define ZOL_AVCODEC_ENTRIES(X)        \
    X(avcodec_alloc_context3)         \
    X(avcodec_free_context)           \
    X(avcodec_send_packet)            \
    X(avcodec_receive_frame)          \
    X(avcodec_find_decoder)           \
    X(avcodec_open2)                  \
    X(avcodec_flush_buffers)          \
    X(av_packet_alloc)                \
    X(av_packet_free)                 \
    X(av_packet_unref)                \
    X(avcodec_parameters_to_context)  \
    X(avcodec_get_name)
// The video players call nothing of libavformat (it is loaded and its version checked so the
// directory is known to hold the whole set); the media-file player demuxes with it.
#define ZOL_AVFORMAT_ENTRIES(X)       \
    X(avformat_open_input)            \
    X(avformat_find_stream_info)      \
    X(av_find_best_stream)            \
    X(av_read_frame)                  \
    X(av_seek_frame)                  \
    X(avformat_close_input)
// libswresample, loaded for the media-file player only (ZOL_LibrarySet::kMediaFile); its
// entries stay null in the video players' tables.
#define ZOL_SWRESAMPLE_ENTRIES(X)     \
    X(swresample_version)             \
    X(swr_alloc_set_opts2)            \
    X(swr_init)                       \
    X(swr_convert)                    \
    X(swr_get_out_samples)            \
    X(swr_free)
// Encoding and container writing, resolved for the export set only (ZOL_LibrarySet::kExport);
// null in the players' tables.
#define ZOL_AVUTIL_EXPORT_ENTRIES(X)  \
    X(av_malloc)                      \
    X(av_frame_get_buffer)            \
    X(av_frame_make_writable)         \
    X(av_rescale_q)                   \
    X(av_dict_set)                    \
    X(av_dict_free)
#define ZOL_AVCODEC_EXPORT_ENTRIES(X) \
    X(avcodec_find_encoder)           \
    X(avcodec_send_frame)             \
    X(avcodec_receive_packet)         \
    X(avcodec_parameters_from_context)
#define ZOL_AVFORMAT_EXPORT_ENTRIES(X) \
    X(avformat_alloc_output_context2)  \
    X(avformat_new_stream)             \
    X(avformat_free_context)           \
    X(avio_open)                       \
    X(avio_closep)                     \
    X(avformat_write_header)           \
    X(av_interleaved_write_frame)      \
    X(av_write_trailer)                \
    X(av_write_frame)                  \
    X(avio_alloc_context)              \
    X(avio_context_free)               \
    X(avio_flush)
#define ZOL_DECODER_TABLE(X)                                                                    \
    ZOL_VERSION_ENTRIES(X) ZOL_AVUTIL_ENTRIES(X) ZOL_SWSCALE_ENTRIES(X) ZOL_AVCODEC_ENTRIES(X) \
    ZOL_AVFORMAT_ENTRIES(X) ZOL_SWRESAMPLE_ENTRIES(X) ZOL_AVUTIL_EXPORT_ENTRIES(X)             \
    ZOL_AVCODEC_EXPORT_ENTRIES(X) ZOL_AVFORMAT_EXPORT_ENTRIES(X)
// clang-format on

// Deleters that free through the table the object was made with.
struct ZOL_AVFrameDeleter {
    const zolp::FfmpegTable* sdk = nullptr;
    void operator()(AVFrame* frame) const;
};
struct ZOL_AVPacketDeleter {
    const zolp::FfmpegTable* sdk = nullptr;
    void operator()(AVPacket* packet) const;
};
struct ZOL_AVCodecContextDeleter {
    const zolp::FfmpegTable* sdk = nullptr;
    void operator()(AVCodecContext* context) const;
};
using AVFramePtr = std::unique_ptr<AVFrame, ZOL_AVFrameDeleter>;
using AVPacketPtr = std::unique_ptr<AVPacket, ZOL_AVPacketDeleter>;
using AVCodecContextPtr = std::unique_ptr<AVCodecContext, ZOL_AVCodecContextDeleter>;

// A picture buffer made by av_image_alloc (the planes share one allocation); freed with av_freep
// through its table when it goes.
class ZOL_Picture {
public:
    ZOL_Picture() = default;
    ~ZOL_Picture() { Free(); }
    ZOL_Picture(ZOL_Picture&& other) noexcept { *this = std::move(other); }
    ZOL_Picture& operator=(ZOL_Picture&& other) noexcept;
    ZOL_Picture(const ZOL_Picture&) = delete;
    ZOL_Picture& operator=(const ZOL_Picture&) = delete;

    // A buffer for width x height in `format`, rows aligned to `align` bytes (1: rows follow each
    // other directly, as the owners copy them); false if it cannot be made.
    bool Alloc(const zolp::FfmpegTable& sdk, int width, int height, AVPixelFormat format,
               int align = 1);
    void Free();
    bool IsEmpty() const { return data[0] == nullptr; }

    uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
    int linesize[4] = {0, 0, 0, 0};
    int size = 0;  // bytes of the whole allocation
    int width = 0;
    int height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;

private:
    const zolp::FfmpegTable* sdk_ = nullptr;
};

// Which libraries LoadDecoder opens: the four the video players need, or those and
// libswresample for the media-file player's sound, or the four with their encoding and
// container-writing entries for the export extension.
enum class ZOL_LibrarySet { kVideo, kMediaFile, kExport };

namespace zolp {

// The loaded libraries and their function table. A user that caches FFmpeg objects of its own
// (a scaler, say) derives from it and frees them in ReleaseCachedObjects.
class FfmpegTable {
public:
    FfmpegTable();
    virtual ~FfmpegTable();
    FfmpegTable(const FfmpegTable&) = delete;
    FfmpegTable& operator=(const FfmpegTable&) = delete;

    // Loads the four libraries (five for kMediaFile) from `directory` (no trailing slash).
    // True only when all are loaded with the expected major versions and every table entry of
    // the set is resolved; on failure nothing stays loaded and a trace line says why. Loading
    // again unloads first.
    bool LoadDecoder(const char* directory, ZOL_LibrarySet set = ZOL_LibrarySet::kVideo);
    // The one rule by which every loader finds its set: $ZOLP_DECODER_DIR when it is set and
    // not empty, then `beside_host` (the caller's folder beside the host program; null or ""
    // when there is none), then the system's libraries by the same sonames, the first that
    // holds a complete, usable set. A trace line says which was used ("FFmpeg from FOLDER", or
    // "no usable FFmpeg in FOLDER; the system's libraries are used"), with one line for each
    // folder passed over, or that none loads. *source, when given, gets the folder the set
    // loaded from ("" for the system's libraries).
    bool LoadFoundDecoder(const char* beside_host, ZOL_LibrarySet set, std::string* source);
    // The rule above with the players' folder beside the host program,
    // "<host program dir>/Decoder/Decoder_98".
    bool LoadDefaultDecoder(std::string* source = nullptr,
                            ZOL_LibrarySet set = ZOL_LibrarySet::kVideo);
    // Loads the set again from where LoadFoundDecoder found it: `source` is a folder, or "" for
    // the system's libraries. No trace line beside LoadDecoder's reasons.
    bool LoadFromSource(const std::string& source, ZOL_LibrarySet set);
    // Frees what the user caches (ReleaseCachedObjects), releases every loaded library and
    // clears the table and the handles.
    void UnloadDecoder();
    bool IsLoaded() const { return loaded_; }
    // True once a complete set has loaded in this process: that set then stays mapped until the
    // process ends (later loads and unloads only count references).
    static bool IsSetPinned();

    // Helpers over the table; each needs a loaded table and gives null otherwise.
    AVFramePtr MakeFrame() const;
    AVPacketPtr MakePacket() const;
    // FFmpeg's text for an error code (av_strerror), or "error <n>" when none is known.
    std::string ErrorText(int error) const;

    // The function table. Names are FFmpeg's; every entry is null until LoadDecoder succeeds.
#define ZOL_DECLARE_ENTRY(name) decltype(&::name) name = nullptr;
    ZOL_DECODER_TABLE(ZOL_DECLARE_ENTRY)
#undef ZOL_DECLARE_ENTRY

    // Library handles (dlopen); null when not loaded.
    void* avcodec_library = nullptr;
    void* avutil_library = nullptr;
    void* swscale_library = nullptr;
    void* avformat_library = nullptr;
    void* swresample_library = nullptr;

protected:
    // Called by UnloadDecoder while the libraries are still loaded, so a user frees the FFmpeg
    // objects it caches through the table. A derived class's destructor must call UnloadDecoder
    // itself: by the time this class's destructor runs, the override is gone.
    virtual void ReleaseCachedObjects() {}

private:
    // Loads and checks the four libraries from `directory`, or from the system's libraries
    // when it is null; on failure nothing stays loaded.
    bool LoadSet(const char* directory, ZOL_LibrarySet set);
    void ClearTable();

    bool loaded_ = false;
};

}  // namespace zolp

// Size of the buffers for the host program's and the decoder directory.
constexpr size_t kZolWorkDirSize = 260;

// Fills `pszBuffer` (at least kZolWorkDirSize bytes) with the directory of the host program's
// executable (this process, not this library), without a trailing slash. False, with an empty
// text, when it cannot be read or does not fit: a path is refused rather than cut.
bool GetWorkDir(char* pszBuffer);
// The first folder the players' rule tries, into `pszBuffer` (kZolWorkDirSize bytes):
// $ZOLP_DECODER_DIR when it is set and not empty, else "<host program dir>/Decoder/Decoder_98";
// false, with an empty text, when the directory cannot be read or the path does not fit.
bool GetDecoderDir(char* pszBuffer);
