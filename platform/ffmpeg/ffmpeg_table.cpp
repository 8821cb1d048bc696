#include "platform/ffmpeg/ffmpeg_table.h"

#include <dlfcn.h>

#include <atomic>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/debug_output.h"
#include "platform/paths.h"

static_assert(ZOLP_AVCODEC_MAJOR == LIBAVCODEC_VERSION_MAJOR, "avcodec headers and build disagree");
static_assert(ZOLP_AVUTIL_MAJOR == LIBAVUTIL_VERSION_MAJOR, "avutil headers and build disagree");
static_assert(ZOLP_SWSCALE_MAJOR == LIBSWSCALE_VERSION_MAJOR, "swscale headers and build disagree");
static_assert(ZOLP_SWRESAMPLE_MAJOR == LIBSWRESAMPLE_VERSION_MAJOR,
              "swresample headers and build disagree");

namespace {

// The trace lines below name the loader as the program's traces always have
// ("ZOL_H264_Sdk::LoadDecoder: ..."), whichever owner loads the table.

#define ZOLP_STR2(x) #x
#define ZOLP_STR(x) ZOLP_STR2(x)
constexpr const char* kAvcodecName = "libavcodec.so." ZOLP_STR(ZOLP_AVCODEC_MAJOR);
constexpr const char* kAvutilName = "libavutil.so." ZOLP_STR(ZOLP_AVUTIL_MAJOR);
constexpr const char* kAvformatName = "libavformat.so." ZOLP_STR(ZOLP_AVFORMAT_MAJOR);
constexpr const char* kSwscaleName = "libswscale.so." ZOLP_STR(ZOLP_SWSCALE_MAJOR);
constexpr const char* kSwresampleName = "libswresample.so." ZOLP_STR(ZOLP_SWRESAMPLE_MAJOR);
#undef ZOLP_STR
#undef ZOLP_STR2

// The file to open for `name`: its full path inside `directory`, or with no directory the bare
// soname, which the system's loader looks up in its own search path. False when it does not fit.
bool LibraryPath(const char* directory, const char* name, char (&path)[kZolWorkDirSize]) {
    int n = directory != nullptr ? std::snprintf(path, sizeof(path), "%s/%s", directory, name)
                                 : std::snprintf(path, sizeof(path), "%s", name);
    return n >= 0 && static_cast<size_t>(n) < sizeof(path);
}

// Opens `name` inside `directory` by its full path (never through the loader's search path), or
// from the system's libraries when `directory` is null.
void* OpenLibrary(const char* directory, const char* name) {
    char path[kZolWorkDirSize];
    if (!LibraryPath(directory, name, path)) {
        zolp::debug_printf("ZOL_H264_Sdk::LoadDecoder: path of %s too long\r\n", name);
        return nullptr;
    }
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        zolp::debug_printf("ZOL_H264_Sdk::LoadDecoder: cannot load %s: %s\r\n", path,
                           why != nullptr ? why : "unknown error");
    }
    return handle;
}

std::atomic<bool> g_bSetPinned{false};

// Marks a library already loaded from `directory` (null: the system's) as never to be unloaded.
void PinLibrary(const char* directory, const char* name) {
    char path[kZolWorkDirSize];
    if (!LibraryPath(directory, name, path)) return;
    if (void* pin = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(pin);
}

template <typename Fn>
bool Resolve(void* library, const char* libraryName, const char* symbol, Fn& slot) {
    slot = reinterpret_cast<Fn>(dlsym(library, symbol));
    if (slot == nullptr) {
        zolp::debug_printf("ZOL_H264_Sdk::LoadDecoder: %s lacks %s\r\n", libraryName, symbol);
        return false;
    }
    return true;
}

enum class EnvDir { kUnset, kSet, kTooLong };

// $ZOLP_DECODER_DIR into `buffer`, without trailing slashes (the library names are joined with
// one); unset and empty are the same.
EnvDir EnvDecoderDir(char (&buffer)[kZolWorkDirSize]) {
    buffer[0] = '\0';
    const char* chosen = std::getenv("ZOLP_DECODER_DIR");
    if (chosen == nullptr || chosen[0] == '\0') return EnvDir::kUnset;
    size_t n = std::strlen(chosen);
    while (n > 1 && chosen[n - 1] == '/') --n;
    if (n >= kZolWorkDirSize) return EnvDir::kTooLong;
    std::memcpy(buffer, chosen, n);
    buffer[n] = '\0';
    return EnvDir::kSet;
}

bool CheckMajor(const char* libraryName, unsigned version, unsigned expected) {
    if ((version >> 16) == expected) return true;
    zolp::debug_printf("ZOL_H264_Sdk::LoadDecoder: %s is version %u.%u.%u, major %u expected\r\n",
                       libraryName, version >> 16, (version >> 8) & 0xFF, version & 0xFF, expected);
    return false;
}

}  // namespace

void ZOL_AVFrameDeleter::operator()(AVFrame* frame) const {
    if (frame != nullptr && sdk != nullptr && sdk->av_frame_free != nullptr)
        sdk->av_frame_free(&frame);
}

void ZOL_AVPacketDeleter::operator()(AVPacket* packet) const {
    if (packet != nullptr && sdk != nullptr && sdk->av_packet_free != nullptr)
        sdk->av_packet_free(&packet);
}

void ZOL_AVCodecContextDeleter::operator()(AVCodecContext* context) const {
    if (context != nullptr && sdk != nullptr && sdk->avcodec_free_context != nullptr)
        sdk->avcodec_free_context(&context);
}

ZOL_Picture& ZOL_Picture::operator=(ZOL_Picture&& other) noexcept {
    if (this == &other) return *this;
    Free();
    for (int i = 0; i < 4; ++i) {
        data[i] = std::exchange(other.data[i], nullptr);
        linesize[i] = std::exchange(other.linesize[i], 0);
    }
    size = std::exchange(other.size, 0);
    width = std::exchange(other.width, 0);
    height = std::exchange(other.height, 0);
    format = std::exchange(other.format, AV_PIX_FMT_NONE);
    sdk_ = std::exchange(other.sdk_, nullptr);
    return *this;
}

bool ZOL_Picture::Alloc(const zolp::FfmpegTable& sdk, int w, int h, AVPixelFormat fmt, int align) {
    Free();
    if (!sdk.IsLoaded() || w <= 0 || h <= 0) return false;
    int n = sdk.av_image_alloc(data, linesize, w, h, fmt, align);
    if (n < 0) {
        for (auto& p : data) p = nullptr;
        for (auto& l : linesize) l = 0;
        return false;
    }
    size = n;
    width = w;
    height = h;
    format = fmt;
    sdk_ = &sdk;
    return true;
}

void ZOL_Picture::Free() {
    // The planes share the allocation that starts at data[0].
    if (data[0] != nullptr && sdk_ != nullptr) sdk_->av_freep(&data[0]);
    for (auto& p : data) p = nullptr;
    for (auto& l : linesize) l = 0;
    size = width = height = 0;
    format = AV_PIX_FMT_NONE;
    sdk_ = nullptr;
}

namespace zolp {

bool FfmpegTable::IsSetPinned() {
    return g_bSetPinned.load();
}

FfmpegTable::FfmpegTable() = default;

FfmpegTable::~FfmpegTable() {
    UnloadDecoder();
}

bool FfmpegTable::LoadDecoder(const char* directory, ZOL_LibrarySet set) {
    UnloadDecoder();
    if (directory == nullptr) return false;
    return LoadSet(directory, set);
}

bool FfmpegTable::LoadFromSource(const std::string& source, ZOL_LibrarySet set) {
    UnloadDecoder();
    return LoadSet(source.empty() ? nullptr : source.c_str(), set);
}

bool FfmpegTable::LoadDefaultDecoder(std::string* source, ZOL_LibrarySet set) {
    char work[kZolWorkDirSize];
    std::string beside;
    if (GetWorkDir(work)) beside = std::string(work) + "/Decoder/Decoder_98";
    return LoadFoundDecoder(beside.c_str(), set, source);
}

bool FfmpegTable::LoadFoundDecoder(const char* beside_host, ZOL_LibrarySet set,
                                   std::string* source) {
    UnloadDecoder();
    if (source != nullptr) source->clear();
    // The folders in the order they are tried, each by its path or, when it has none that can
    // be used, by what stands in for it in the trace lines.
    struct Folder {
        std::string name;
        bool usable;
    };
    std::vector<Folder> folders;
    char env[kZolWorkDirSize];
    switch (EnvDecoderDir(env)) {
        case EnvDir::kSet:
            folders.push_back({env, true});
            break;
        case EnvDir::kTooLong:
            folders.push_back({"(ZOLP_DECODER_DIR too long)", false});
            break;
        case EnvDir::kUnset:
            break;
    }
    if (beside_host != nullptr && beside_host[0] != '\0' &&
        std::strlen(beside_host) < kZolWorkDirSize)
        folders.push_back({beside_host, true});
    else
        folders.push_back({"(no decoder folder)", false});

    std::string failed;  // the folder tried last without a usable set
    std::string tried;   // every folder tried, for the line that says none loads
    for (const Folder& folder : folders) {
        if (!failed.empty())
            zolp::debug_printf("ZOL_H264_Sdk::LoadDecoder: no usable FFmpeg in %s\r\n",
                               failed.c_str());
        if (folder.usable && LoadSet(folder.name.c_str(), set)) {
            zolp::debug_printf("ZOL_H264_Sdk::LoadDecoder: FFmpeg from %s\r\n",
                               folder.name.c_str());
            if (source != nullptr) *source = folder.name;
            return true;
        }
        failed = folder.name;
        tried += (tried.empty() ? "" : ", ") + folder.name;
    }
    if (LoadSet(nullptr, set)) {
        zolp::debug_printf(
            "ZOL_H264_Sdk::LoadDecoder: no usable FFmpeg in %s; the system's libraries are "
            "used\r\n",
            failed.c_str());
        return true;
    }
    zolp::debug_printf(
        "ZOL_H264_Sdk::LoadDecoder: no decoder: neither %s nor the system's libraries hold a "
        "usable %s, %s, %s%s and %s\r\n",
        tried.c_str(), kAvcodecName, kAvformatName, kAvutilName,
        set == ZOL_LibrarySet::kMediaFile ? (std::string(", ") + kSwscaleName).c_str() : "",
        set == ZOL_LibrarySet::kMediaFile ? kSwresampleName : kSwscaleName);
    return false;
}

bool FfmpegTable::LoadSet(const char* directory, ZOL_LibrarySet set) {
    // libavutil first: the others need it, and once it is loaded from this directory their
    // dependency on it is met by this copy, not by one found elsewhere. Each library: open it,
    // check its major version, then resolve its entries of the table.
    void* library = nullptr;
    const char* name = nullptr;
    auto open_library = [&](void*& handle, const char* library_name) {
        name = library_name;
        library = handle = OpenLibrary(directory, library_name);
        return library != nullptr;
    };
#define ZOL_RESOLVE(entry) &&Resolve(library, name, #entry, entry)
    bool ok = open_library(avutil_library, kAvutilName) ZOL_RESOLVE(avutil_version) &&
              CheckMajor(name, avutil_version(), ZOLP_AVUTIL_MAJOR) ZOL_AVUTIL_ENTRIES(ZOL_RESOLVE);
    ok = ok && open_library(swscale_library, kSwscaleName) ZOL_RESOLVE(swscale_version) &&
         CheckMajor(name, swscale_version(), ZOLP_SWSCALE_MAJOR) ZOL_SWSCALE_ENTRIES(ZOL_RESOLVE);
    ok = ok && open_library(avcodec_library, kAvcodecName) ZOL_RESOLVE(avcodec_version) &&
         CheckMajor(name, avcodec_version(), ZOLP_AVCODEC_MAJOR) ZOL_AVCODEC_ENTRIES(ZOL_RESOLVE);
    ok = ok && open_library(avformat_library, kAvformatName) ZOL_RESOLVE(avformat_version) &&
         CheckMajor(name, avformat_version(), ZOLP_AVFORMAT_MAJOR)
             ZOL_AVFORMAT_ENTRIES(ZOL_RESOLVE);
    if (set == ZOL_LibrarySet::kExport) {
        // Each entry from the library that holds it: the handles above are still open.
        library = avutil_library;
        name = kAvutilName;
        ok = ok ZOL_AVUTIL_EXPORT_ENTRIES(ZOL_RESOLVE);
        library = avcodec_library;
        name = kAvcodecName;
        ok = ok ZOL_AVCODEC_EXPORT_ENTRIES(ZOL_RESOLVE);
        library = avformat_library;
        name = kAvformatName;
        ok = ok ZOL_AVFORMAT_EXPORT_ENTRIES(ZOL_RESOLVE);
    }
    if (set == ZOL_LibrarySet::kMediaFile)
        ok = ok &&
             open_library(swresample_library, kSwresampleName) ZOL_RESOLVE(swresample_version) &&
             CheckMajor(name, swresample_version(), ZOLP_SWRESAMPLE_MAJOR)
                 ZOL_SWRESAMPLE_ENTRIES(ZOL_RESOLVE);
#undef ZOL_RESOLVE

    if (!ok) {
        UnloadDecoder();
        return false;
    }
    // A set that loaded and checked out stays mapped for the life of the process: every player
    // loads the decoder, and unloading and reloading it for each file would cost tens of
    // milliseconds per open and lose the start-up memory of the system libraries below FFmpeg
    // at each cycle. The handles are still released as usual; only the mapping stays.
    PinLibrary(directory, kAvutilName);
    PinLibrary(directory, kSwscaleName);
    PinLibrary(directory, kAvcodecName);
    PinLibrary(directory, kAvformatName);
    if (swresample_library != nullptr) PinLibrary(directory, kSwresampleName);
    g_bSetPinned = true;
    loaded_ = true;
    return true;
}

void FfmpegTable::UnloadDecoder() {
    // What the user caches lives in these libraries: free it while they are still there.
    ReleaseCachedObjects();
    loaded_ = false;
    // Users of the table after this would call into released code: clear it.
    ClearTable();
    for (void** handle : {&swresample_library, &avformat_library, &avcodec_library,
                          &swscale_library, &avutil_library}) {
        if (*handle != nullptr) dlclose(*handle);
        *handle = nullptr;
    }
}

void FfmpegTable::ClearTable() {
#define ZOL_CLEAR_ENTRY(entry) entry = nullptr;
    ZOL_DECODER_TABLE(ZOL_CLEAR_ENTRY)
#undef ZOL_CLEAR_ENTRY
}

AVFramePtr FfmpegTable::MakeFrame() const {
    if (!loaded_) return AVFramePtr(nullptr, ZOL_AVFrameDeleter{this});
    return AVFramePtr(av_frame_alloc(), ZOL_AVFrameDeleter{this});
}

AVPacketPtr FfmpegTable::MakePacket() const {
    if (!loaded_) return AVPacketPtr(nullptr, ZOL_AVPacketDeleter{this});
    return AVPacketPtr(av_packet_alloc(), ZOL_AVPacketDeleter{this});
}

std::string FfmpegTable::ErrorText(int error) const {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    // av_strerror fills in a generic text when it knows none; keep that too.
    if (av_strerror != nullptr) av_strerror(error, text, sizeof(text));
    if (text[0] == '\0') return "error " + std::to_string(error);
    return text;
}

}  // namespace zolp

bool GetWorkDir(char* pszBuffer) {
    if (pszBuffer == nullptr) return false;
    pszBuffer[0] = '\0';
    std::string dir = zolp::host_program_dir();
    if (dir.empty() || dir.size() >= kZolWorkDirSize) return false;
    std::memcpy(pszBuffer, dir.c_str(), dir.size() + 1);
    return true;
}

bool GetDecoderDir(char* pszBuffer) {
    if (pszBuffer == nullptr) return false;
    char env[kZolWorkDirSize];
    switch (EnvDecoderDir(env)) {
        case EnvDir::kSet:
            std::memcpy(pszBuffer, env, std::strlen(env) + 1);
            return true;
        case EnvDir::kTooLong:
            pszBuffer[0] = '\0';
            return false;
        case EnvDir::kUnset:
            break;
    }
    char work[kZolWorkDirSize];
    if (!GetWorkDir(work)) {
        pszBuffer[0] = '\0';
        return false;
    }
    int n = std::snprintf(pszBuffer, kZolWorkDirSize, "%s/Decoder/Decoder_98", work);
    if (n < 0 || static_cast<size_t>(n) >= kZolWorkDirSize) {
        pszBuffer[0] = '\0';
        return false;
    }
    return true;
}
