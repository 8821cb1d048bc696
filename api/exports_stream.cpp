// The fragmented MP4 stream extension: a stream is made from a handle's files once (the files
// are taken under the handle's routing, then read outside every lock of it) and kept by id; its
// calls share it through a reference each, so one call may make a fragment while another closes
// the stream. Its C forms (zolplay_c.h) are here too.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "ZOLPlaySDK.h"
#include "api/handle_files.h"
#include "api/last_error.h"
#include "playsdk/export/mp4_stream.h"
#include "zolplay_c.h"

using zolp::exporter::ExportResult;
using zolp::exporter::Mp4Stream;

// The C wrappers hand their callback on without a cast, so both headers must declare the very same
// function type.
static_assert(std::is_same<ZOLP_C_StreamWriteCallBack, ZOLP_StreamWriteCallBack>::value,
              "stream write callback");
// Equal sizes say nothing about the order of the fields, so ZOLP_C_GetStreamFragment copies them
// one by one.
static_assert(sizeof(ZOLP_C_STREAM_FRAGMENT) == sizeof(ZOLP_STREAM_FRAGMENT), "fragment");

namespace {

// Maps ids to shared streams. The mutex guards the map and the counter, not the streams: Find
// hands out a reference, and the caller works on it with the lock already released. A stream
// removed during a write therefore lives until that write drops its reference.
class StreamTable {
public:
    long Add(std::shared_ptr<const Mp4Stream> stream) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Ids count up from 1 and are not reused after a close, so 0 is free to mean failure and
        // an old id does not reach a newer stream.
        const long id = ++last_;
        streams_[id] = std::move(stream);
        return id;
    }
    std::shared_ptr<const Mp4Stream> Find(long id) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = streams_.find(id);
        return it == streams_.end() ? nullptr : it->second;
    }
    bool Remove(long id) {
        // Locals are destroyed in reverse order, so this must stay declared before the lock: the
        // mutex is released first, and freeing a stream does not hold up other calls.
        std::shared_ptr<const Mp4Stream> gone;  // freed outside the lock
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = streams_.find(id);
        if (it == streams_.end()) return false;
        gone = std::move(it->second);
        streams_.erase(it);
        return true;
    }

private:
    std::mutex mutex_;
    long last_ = 0;
    std::map<long, std::shared_ptr<const Mp4Stream>> streams_;
};

StreamTable& streams() {
    static StreamTable table;
    return table;
}

int result_code(ExportResult result) {
    switch (result) {
        case ExportResult::kWritten:
            return 1;
        case ExportResult::kCancelled:
            return -1;
        default:
            return 0;
    }
}

// Leaves the reason a stream could not be opened or written for ZOLP_GetLastError.
void NoteStreamFailure(const std::string& why) {
    // Beyond the known reasons, what is left is about the files read: changed, damaged or gone
    // since the stream opened.
    zolp_api::NoteReason(why.empty() ? "the files do not read" : why, ZOLP_ERROR_INPUT);
}

// The result of a write, with its reason left (none when written or stopped as asked).
int written(ExportResult result, const std::string& why) {
    if (result == ExportResult::kFailed)
        NoteStreamFailure(why);
    else
        zolp_api::ClearLastError();
    return result_code(result);
}

// The stream `id`, or null with the reason left.
std::shared_ptr<const Mp4Stream> find_for_write(long id, ZOLP_StreamWriteCallBack write) {
    auto s = streams().Find(id);
    if (!s)
        zolp_api::SetLastError(ZOLP_ERROR_HANDLE, "no open stream " + std::to_string(id));
    else if (write == nullptr)
        zolp_api::SetLastError(ZOLP_ERROR_ARGUMENT, "no write callback");
    // Null covers both refusals. When the id is unknown and the callback is null too, the reason
    // left is the id's.
    return write == nullptr ? nullptr : s;
}

zolp::exporter::ByteSink sink_of(ZOLP_StreamWriteCallBack write, void* user) {
    return [write, user](const unsigned char* data, size_t size) {
        // The callback's 0 becomes false and any other value, negative ones included, becomes
        // true.
        return write(data, static_cast<int>(size), user) != 0;
    };
}

}  // namespace

ZOLP_API long ZOLP_OpenStream(long handle, ZOLP_DWORD from, ZOLP_DWORD to) {
    try {
        PlayerFiles files =
            zolp_api::ExportInputs("ZOLP_OpenStream()\r\n", handle, "ZOLP_OpenStream");
        if (files.read.empty()) return 0;
        auto stream = std::make_shared<Mp4Stream>();
        std::string error;
        if (!stream->Open(std::move(files.read), from, to, &error)) {
            NoteStreamFailure(error);
            return 0;
        }
        // Added only once Open has succeeded, so no other thread can find a half-opened stream; a
        // failed one is freed with its last reference on return.
        const long id = streams().Add(std::move(stream));
        zolp_api::ClearLastError();
        return id;
    } catch (...) {
        return 0;
    }
}

ZOLP_API int ZOLP_GetStreamFragmentCount(long stream) {
    const auto s = streams().Find(stream);
    return s ? static_cast<int>(s->Fragments().size()) : 0;
}

ZOLP_API int ZOLP_GetStreamFragment(long stream, int index, ZOLP_STREAM_FRAGMENT* out) {
    const auto s = streams().Find(stream);
    // With three fragments, indexes 0 to 2 pass. A refused call leaves `out` untouched and sets no
    // last error.
    if (!s || out == nullptr || index < 0 || static_cast<size_t>(index) >= s->Fragments().size())
        return 0;
    const zolp::exporter::StreamFragment& f = s->Fragments()[static_cast<size_t>(index)];
    out->start_us = f.start_us;
    out->duration_us = f.duration_us;
    // The sum is taken before the division so that fractions of a second carry: an origin of
    // 10600000 and a start of 2500000 give 13, where dividing each first would give 12.
    out->utc = static_cast<ZOLP_DWORD>((s->OriginUs() + f.start_us) / 1000000);
    return 1;
}

ZOLP_API int ZOLP_GetStreamType(long stream, char* buf, int size) {
    try {
        const auto s = streams().Find(stream);
        if (!s) return 0;
        const std::string text = s->MimeType();
        const int need = static_cast<int>(text.size() + 1);
        // The text is copied whole or not at all. For 20 characters the answer is 21, and a buffer
        // of 20 stays unwritten, so a host must compare the answer with its size.
        if (buf != nullptr && size >= need) std::memcpy(buf, text.c_str(), text.size() + 1);
        return need;
    } catch (...) {
        return 0;
    }
}

ZOLP_API int ZOLP_WriteStreamInit(long stream, ZOLP_StreamWriteCallBack write, void* user) {
    try {
        // This reference keeps the stream alive through the write. The table's lock is not held by
        // then, so the callback may itself call ZOLP_CloseStream.
        const auto s = find_for_write(stream, write);
        if (!s) return 0;
        std::string error;
        // `written` takes the error by reference and reads it in its body, after WriteInit has
        // filled it; taken by value, it could be copied too early.
        return written(s->WriteInit(sink_of(write, user), &error), error);
    } catch (...) {
        return 0;
    }
}

ZOLP_API int ZOLP_WriteStreamFragment(long stream, int index, ZOLP_StreamWriteCallBack write,
                                      void* user) {
    try {
        const auto s = find_for_write(stream, write);
        if (!s) return 0;
        // Caught before the cast, which would turn -1 into a huge index. The text must match the
        // entry in NoteReason's table word for word, or the code left would be ZOLP_ERROR_INPUT
        // instead of ZOLP_ERROR_ARGUMENT.
        if (index < 0) {
            NoteStreamFailure("no such fragment");
            return 0;
        }
        std::string error;
        return written(s->WriteFragment(static_cast<size_t>(index), sink_of(write, user), &error),
                       error);
    } catch (...) {
        return 0;
    }
}

ZOLP_API int ZOLP_CloseStream(long stream) {
    try {
        // A second close of the same id finds no entry and answers 0.
        return streams().Remove(stream) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

ZOLP_C_API long ZOLP_C_OpenStream(long handle, uint32_t from, uint32_t to) {
    return ZOLP_OpenStream(handle, from, to);
}

ZOLP_C_API int ZOLP_C_GetStreamFragmentCount(long stream) {
    return ZOLP_GetStreamFragmentCount(stream);
}

ZOLP_C_API int ZOLP_C_GetStreamFragment(long stream, int index, ZOLP_C_STREAM_FRAGMENT* out) {
    ZOLP_STREAM_FRAGMENT f{};
    // Filled through a local, so the caller's struct is written only on success.
    if (out == nullptr || ZOLP_GetStreamFragment(stream, index, &f) == 0) return 0;
    out->start_us = f.start_us;
    out->duration_us = f.duration_us;
    out->utc = f.utc;
    return 1;
}

ZOLP_C_API int ZOLP_C_GetStreamType(long stream, char* buf, int size) {
    return ZOLP_GetStreamType(stream, buf, size);
}

ZOLP_C_API int ZOLP_C_WriteStreamInit(long stream, ZOLP_C_StreamWriteCallBack write, void* user) {
    return ZOLP_WriteStreamInit(stream, write, user);
}

ZOLP_C_API int ZOLP_C_WriteStreamFragment(long stream, int index, ZOLP_C_StreamWriteCallBack write,
                                          void* user) {
    return ZOLP_WriteStreamFragment(stream, index, write, user);
}

ZOLP_C_API int ZOLP_C_CloseStream(long stream) {
    return ZOLP_CloseStream(stream);
}
