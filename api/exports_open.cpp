// Opening and closing handles: ZOLP_OpenFile (both forms), ZOLP_OpenBlockFile,
// ZOLP_OpenBlockFileByCompress, ZOLP_SetPlayCallBack, ZOLP_CloseFile (through the handle-end
// helper) and ZOLP_AnalyseFile.
//
// The open functions take no lock: the record and its back end are reachable by nobody until
// the record is registered, which is the last step of a successful open.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "ZOLPlaySDK.h"
#include "api/handle.h"
#include "api/handle_end.h"
#include "api/last_error.h"
#include "api/play_sdk_app.h"
#include "api/routing.h"
#include "platform/debug_output.h"
#include "playsdk/formats/content_kind.h"
#include "playsdk/media/media_decoder.h"
#include "playsdk/player/compress_rec.h"
#include "playsdk/player/media_file_handle.h"
#include "playsdk/player/play_sdk.h"

namespace {

using zolp_api::HandleValue;

// The player's path buffers hold 259 characters and the NUL; a longer path is refused rather
// than cut, so that a truncated name never opens some other file.
constexpr size_t kMaxPathLength = 259;

enum class FileKind { kRejected, kMediaFile, kRecording };

bool EndsWithNoCase(const char* path, size_t len, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return len >= n && strncasecmp(path + len - n, suffix, n) == 0;
}

// The back end is chosen by the path's last four characters; a short or null path is rejected
// like any other ending.
FileKind KindOf(const char* path) {
    if (path == nullptr) return FileKind::kRejected;
    const size_t len = std::strlen(path);
    if (EndsWithNoCase(path, len, ".nvm")) return FileKind::kMediaFile;
    if (EndsWithNoCase(path, len, ".tmm")) return FileKind::kRecording;
    return FileKind::kRejected;
}

enum class OpenStatus { kOpened, kRejected, kFailed };

struct OpenResult {
    OpenStatus status = OpenStatus::kFailed;
    long handle = 0;
};

// The steps both open functions share. `open_recording` opens the path with a fresh recording
// player and returns its result. On any failure everything made here is released again.
// `kind` is the path's (KindOf), or kMediaFile for a media file whatever its name.
template <typename OpenRecording>
OpenResult OpenHandle(const char* path, FileKind kind, PlayCallBack callback, void* user,
                      OpenRecording&& open_recording) noexcept {
    OpenResult result;
    try {
        std::unique_ptr<TPlayHandle> rec(new (std::nothrow) TPlayHandle);
        if (!rec) return result;

        if (path == nullptr) kind = FileKind::kRejected;
        if (kind == FileKind::kRejected) {
            result.status = OpenStatus::kRejected;
            return result;
        }
        if (std::strlen(path) > kMaxPathLength) {
            zolp::debug_printf("ZOLP: path of %zu characters refused (at most %zu)\r\n",
                               std::strlen(path), kMaxPathLength);
            return result;
        }

        // The back end is owned by the record from here on; the record by this call until it is
        // registered.
        if (kind == FileKind::kMediaFile) {
            std::unique_ptr<MediaFilePlayer> media(new (std::nothrow) MediaFilePlayer);
            if (!media) return result;
            media->setDecoderLoader(&ThePlaySDKApp().m_loader);
            // The callback is not used on this route.
            if (media->OpenFile(path) == 0) return result;
            rec->player.reset(new (std::nothrow) MediaFileHandle(std::move(media)));
        } else {
            std::unique_ptr<CPlaySDK> player(new (std::nothrow) CPlaySDK);
            if (!player) return result;
            player->SetPlayCallBack(callback, user, HandleValue(rec.get()));
            if (open_recording(*player) == 0) return result;
            rec->player = std::move(player);
        }
        if (!rec->player) return result;
        // Registered last: no call can meet a record that is not filled in yet.
        zolp_api::RegisterHandle(rec.get());
        result.status = OpenStatus::kOpened;
        result.handle = HandleValue(rec.release());
    } catch (...) {
        // Whatever was made has been released by its owner on the way out.
        result = OpenResult{};
    }
    return result;
}

// Reference form: 1 with the handle (or 0 for a rejected kind) stored; 0 and the out-parameter
// untouched when the open failed.
int StoreResult(const OpenResult& r, long& handle) {
    switch (r.status) {
        case OpenStatus::kOpened:
            handle = r.handle;
            return 1;
        case OpenStatus::kRejected:
            handle = 0;
            return 1;
        case OpenStatus::kFailed:
            break;
    }
    return 0;
}

// Leaves the reason of a failed open for ZOLP_GetLastError.
void NoteOpenResult(const char* path, FileKind kind, const OpenResult& r) {
    if (r.status == OpenStatus::kRejected)
        return zolp_api::SetLastError(ZOLP_ERROR_INPUT,
                                      std::string(path == nullptr ? "the path" : path) +
                                          ": the name ends neither in .tmm (a recording or block "
                                          "file) nor in .nvm (a media file)");
    const bool media = kind == FileKind::kMediaFile;
    if (r.status != OpenStatus::kOpened && media && ZOLP_GetDecoderSource(nullptr, 0) == 0)
        return zolp_api::SetLastError(ZOLP_ERROR_DECODER, "the FFmpeg libraries do not load");
    zolp_api::NoteOpen(path, r.status == OpenStatus::kOpened,
                       media ? "a media file with a video stream" : "a recording or block file");
}

}  // namespace

ZOLP_API long ZOLP_OpenFile(const char* path, PlayCallBack callback, void* user) {
    zolp::debug_output("ZOLP_OpenFile()\r\n");
    const FileKind kind = KindOf(path);
    OpenResult r = OpenHandle(path, kind, callback, user,
                              [path](CPlaySDK& player) { return player.OpenFile(path); });
    NoteOpenResult(path, kind, r);
    return r.status == OpenStatus::kOpened ? r.handle : 0;
}

ZOLP_API int ZOLP_OpenFile(const char* path, long& handle, PlayCallBack callback, void* user) {
    zolp::debug_output("ZOLP_OpenFile()\r\n");
    const FileKind kind = KindOf(path);
    OpenResult r = OpenHandle(path, kind, callback, user,
                              [path](CPlaySDK& player) { return player.OpenFile(path); });
    NoteOpenResult(path, kind, r);
    return StoreResult(r, handle);
}

ZOLP_API int ZOLP_OpenBlockFile(const char* path, long& handle, int nChn, PlayCallBack callback,
                                void* user) {
    zolp::debug_output("ZOLP_OpenBlockFile()\r\n");
    const FileKind kind = KindOf(path);
    OpenResult r = OpenHandle(path, kind, callback, user, [path, nChn](CPlaySDK& player) {
        return player.OpenBlockFile(path, nChn);
    });
    if (r.status == OpenStatus::kRejected)
        NoteOpenResult(path, kind, r);
    else
        zolp_api::NoteOpen(path, r.status == OpenStatus::kOpened, "a block file");
    return StoreResult(r, handle);
}

ZOLP_API int ZOLP_OpenMediaFile(const char* path, long& handle) {
    zolp::debug_output("ZOLP_OpenMediaFile()\r\n");
    if (path == nullptr) {
        zolp_api::NoteOpen(path, false, "");  // "no path"
        return 0;
    }
    // FFmpeg would read a recording's or block file's pictures as a raw stream: they are left
    // to their own opens.
    const zolp::formats::ContentKind content = zolp::formats::content_kind_of(path);
    if (content == zolp::formats::ContentKind::kRecording ||
        content == zolp::formats::ContentKind::kBlockFile) {
        zolp_api::SetLastError(ZOLP_ERROR_INPUT, std::string(path) + " is a " +
                                                     zolp::formats::content_kind_name(content) +
                                                     ", not a media file");
        return 0;
    }
    const FileKind kind = FileKind::kMediaFile;
    // No recording is opened on this route.
    OpenResult r = OpenHandle(path, kind, nullptr, nullptr, [](CPlaySDK&) { return 0; });
    NoteOpenResult(path, kind, r);
    if (r.status != OpenStatus::kOpened) return 0;
    handle = r.handle;
    return 1;
}

ZOLP_API int ZOLP_OpenBlockFileByCompress(const char* path, long& handle, int nChn,
                                          PlayCallBack /*callback*/, void* /*user*/) {
    try {
        zolp::debug_output("ZOLP_OpenBlockFileByCompress()\r\n");
        // Any path goes to the compressed-record player, whatever its ending.
        std::unique_ptr<TPlayHandle> rec(new (std::nothrow) TPlayHandle);
        if (!rec) return 0;
        std::unique_ptr<CCompressRec> compress(new (std::nothrow) CCompressRec);
        if (!compress) return 0;
        // The compressed path calls no play callback: its pictures are reported to the handle's
        // event callback.
        compress->SetEventHandle(HandleValue(rec.get()));
        const bool opened = compress->OpenBlockFile(path, nChn) != 0;
        zolp_api::NoteOpen(path, opened, "a block file");
        if (!opened) return 0;
        rec->player = std::move(compress);
        // Registered last: no call can meet a record that is not filled in yet.
        zolp_api::RegisterHandle(rec.get());
        handle = HandleValue(rec.release());
        return 1;
    } catch (...) {
        return 0;
    }
}

ZOLP_API void ZOLP_SetPlayCallBack(long handle, PlayCallBack callback, void* user) {
    // Serialised with the other calls on the player, like every call that reaches it.
    zolp_api::RouteCall<int>("ZOLP_SetPlayCallBack()\r\n", handle, zolp_api::Always(0),
                             [&](Player& p) {
                                 p.SetPlayCallBack(callback, user, handle);
                                 return 0;
                             });
}

ZOLP_API int ZOLP_CloseFile(long handle) {
    try {
        zolp::debug_output("ZOLP_CloseFile()\r\n");
    } catch (...) {
        return 0;
    }
    return zolp_api::EndHandle(handle, zolp_api::HandleEnd::kClose);
}

ZOLP_API long ZOLP_AnalyseFile(const char* path) {
    try {
        zolp::debug_output("ZOLP_AnalyseFile()\r\n");
        if (path == nullptr || std::strlen(path) > kMaxPathLength) return 0;
        // A player of no handle: it is destroyed before the call returns, since no other call
        // could reach it.
        std::unique_ptr<CPlaySDK> player(new (std::nothrow) CPlaySDK);
        if (!player) return 0;
        return player->AnalyseFile(path) != 0 ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
