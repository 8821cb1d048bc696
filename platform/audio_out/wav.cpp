// The WAV sound output: writes the stream to a 16-bit PCM WAV file. The header is written with
// zero sizes first and patched with the real ones when the stream closes.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/audio_out/backend.h"
#include "platform/debug_output.h"
#include "platform/le_bytes.h"

namespace zolp::audio {
namespace {

// 12 bytes of RIFF header, 24 of format chunk and 8 of data chunk header; the samples start right
// after.
constexpr long kHeaderBytes = 44;
// WAV sizes are 32-bit; the data stops growing before it would overflow them.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - kHeaderBytes;

// Called twice per file: with zero when it is opened and with the final byte count when it is
// closed.
void fill_header(uint8_t (&h)[kHeaderBytes], const Format& f, uint32_t data_bytes) {
    const uint32_t block_align = 2u * static_cast<uint32_t>(f.channels);
    std::copy_n("RIFF", 4, h);
    // The RIFF size leaves out its own 8 leading bytes, hence 44 - 8 = 36 plus the data. The cap
    // in kMaxDataBytes keeps this sum within 32 bits.
    wr_u32(h + 4, 36 + data_bytes);
    std::copy_n("WAVEfmt ", 8, h + 8);
    wr_u32(h + 16, 16);  // size of the format chunk
    wr_u16(h + 20, 1);   // PCM
    wr_u16(h + 22, static_cast<uint16_t>(f.channels));
    wr_u32(h + 24, static_cast<uint32_t>(f.rate));
    wr_u32(h + 28, static_cast<uint32_t>(f.rate) * block_align);
    wr_u16(h + 32, static_cast<uint16_t>(block_align));
    wr_u16(h + 34, 16);  // bits per sample
    std::copy_n("data", 4, h + 36);
    wr_u32(h + 40, data_bytes);
}

// Every file name given to a stream in this process, so no stream overwrites another's file.
std::mutex g_names_mutex;
std::set<std::string>& names() {
    static auto* n = new std::set<std::string>;  // never destroyed: streams open at exit find it
    return *n;
}

// Puts the role before the extension and then claims the first unused name. "out/x.wav" with role
// "a" gives "out/x-a.wav", and asking again gives "out/x-a-2.wav". Names stay claimed after their
// stream closes.
std::string file_for(const std::string& path, const std::string& role) {
    std::string stem = path, ext;
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "my.dir/take" has no extension, so the
    // role goes at the very end.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        stem = path.substr(0, dot);
        ext = path.substr(dot);
    }
    if (!role.empty()) stem += "-" + role;
    // Held from the search through the insert, so two streams opening at once cannot pick the same
    // name.
    std::lock_guard<std::mutex> lock(g_names_mutex);
    std::string name = stem + ext;
    for (int n = 2; names().count(name) != 0; ++n) name = stem + "-" + std::to_string(n) + ext;
    names().insert(name);
    return name;
}

// Owns the open file from construction on and closes it in the destructor. `data_bytes_` counts
// only buffers written in full, and it becomes the size in the final header.
class WavBackend final : public Backend {
public:
    WavBackend(std::FILE* file, std::string path, const Format& format)
        : file_(file), path_(std::move(path)), format_(format) {}

    ~WavBackend() override {
        uint8_t header[kHeaderBytes];
        fill_header(header, format_, static_cast<uint32_t>(data_bytes_));
        const bool ok = std::fseek(file_, 0, SEEK_SET) == 0 &&
                        std::fwrite(header, 1, sizeof(header), file_) == sizeof(header);
        // fclose comes first in the condition so that the file is closed even when patching
        // failed; it also reports errors from flushing buffered data.
        if (std::fclose(file_) != 0 || !ok) {
            debug_printf("audio_out: cannot finish \"%s\"\r\n", path_.c_str());
        }
    }

    const char* name() const override { return "wav"; }
    bool realtime() const override { return false; }

    bool play(const int16_t* samples, size_t frames, Waiter&) override {
        const size_t count = frames * static_cast<size_t>(format_.channels);
        // A buffer that would pass the size cap is refused whole, and nothing of it is written.
        // After a write error `failed_` refuses all later buffers, so the trace line appears once.
        if (failed_ || data_bytes_ + count * 2 > kMaxDataBytes) return false;
        std::vector<uint8_t> bytes(count * 2);
        for (size_t i = 0; i < count; ++i) {
            wr_i16(&bytes[2 * i], samples[i]);
        }
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
            debug_printf("audio_out: cannot write \"%s\"\r\n", path_.c_str());
            failed_ = true;
            return false;
        }
        data_bytes_ += bytes.size();
        return true;
    }

private:
    std::FILE* file_;
    const std::string path_;
    const Format format_;
    uint64_t data_bytes_ = 0;
    bool failed_ = false;
};

}  // namespace

std::unique_ptr<Backend> open_wav_backend(const std::string& argument,
                                          const StreamOptions& options) {
    if (argument.empty()) {
        debug_output("audio_out: wav needs a file name (wav:PATH)\r\n");
        return nullptr;
    }
    const std::string path = file_for(argument, options.role);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        debug_printf("audio_out: cannot create \"%s\"\r\n", path.c_str());
        return nullptr;
    }
    uint8_t header[kHeaderBytes];
    // This placeholder reserves the first 44 bytes, so play can simply append and the destructor
    // can overwrite them in place.
    fill_header(header, options.format, 0);
    if (std::fwrite(header, 1, sizeof(header), file) != sizeof(header)) {
        debug_printf("audio_out: cannot write \"%s\"\r\n", path.c_str());
        std::fclose(file);
        return nullptr;
    }
    return std::make_unique<WavBackend>(file, path, options.format);
}

}  // namespace zolp::audio
