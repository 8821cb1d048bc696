// The file writer: makes recordings and block files as a recorder would, deterministically
// (same spec -> same bytes), so users and tests have real input without a recorder.
//
// Video is encoded with FFmpeg's H.264/H.265 encoders (one thread, fixed parameters), from a
// synthetic picture that shows its frame number and time, or from any video file FFmpeg reads.
// Audio is this system's voice frame (IMA ADPCM, 16 kHz mono) or the 540-byte PCM unit.
// Every function is synchronous and may be called from any thread; nothing is shared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "playsdk/formats/block_format.h"
#include "playsdk/formats/position_record.h"
#include "playsdk/formats/recording_format.h"

namespace zolp::writer {

enum class VideoCodec { kH264, kH265 };
enum class AudioKind { kNone, kVoice, kPcm540 };

// Where the pictures and sound come from, and how the video is encoded.
struct MediaSpec {
    std::string input;  // a video file to take frames (and sound) from; empty: synthetic
    int width = 352;    // CIF by default; 704x576 is D1, 1920x1080 full HD
    int height = 288;
    int fps = 25;
    int frame_count = 50;  // video frames written
    int gop = 25;          // a key frame every gop frames (the first frame is one)
    VideoCodec codec = VideoCodec::kH264;
    int reuse_frames = 0;  // > 0: encode only this many frames and repeat them (bench files)
    // H.264: the picture before each key frame, and the last, is a non-reference picture
    // (nal_ref_idc 0), as streams with temporal layers have them; the pictures stay the same.
    bool unreferenced_before_key = false;
    bool entropy_cavlc = false;  // H.264: slices coded with CAVLC instead of CABAC
    AudioKind audio = AudioKind::kVoice;
    double tone_hz = 440.0;  // synthetic sound when there is no input sound
    int voice_codes = 160;   // code bytes per voice frame (even, 0..240): 1 + 2n samples
};

// What an encoded video frame became (shared by both file kinds).
struct EncodedInfo {
    std::string encoder;  // FFmpeg encoder name used
    int max_frame_bytes = 0;
    int input_pictures = 0;  // pictures taken from the input (0: synthetic); fewer than the
                             // frames written means the input was looped
};

// What an input video file holds: its picture size, its frame rate (whole frames a second,
// at least 1) and its length in video frames (counted by reading it when the container does
// not say). False with `error` set when it cannot be read or has no video.
struct InputFacts {
    int width = 0;
    int height = 0;
    int fps = 0;
    int frames = 0;
};
bool probe_input(const std::string& path, InputFacts* out, std::string* error = nullptr);

// ---- Recordings ----

enum class RecordDamage {
    kStrayBytes,     // `count` junk bytes after record `at`
    kTornRecord,     // record `at` cut to `count` bytes (the next record follows at once)
    kOversizedSize,  // record `at` written with nSize (and header length) 30721
    kWrongTypeText,  // record `at` has type text "XFRAME"
};

struct RecordDamageOp {
    RecordDamage kind;
    int at = 0;      // record number, from 0, in writing order
    int count = 10;  // bytes for kStrayBytes / kTornRecord
};

struct RecordingSpec {
    MediaSpec media;
    int32_t ecr_type = 8;              // recorder type in the file head
    uint32_t head_word = 0;            // first word of the file head (not interpreted)
    uint32_t start_time = 1700000000;  // seconds since 1970, time of the first frame
    bool key_code_1 = false;           // key frames carry frame code 1 instead of 10
    std::vector<RecordDamageOp> damage;
};

struct RecordInfo {
    int64_t offset = 0;       // file offset of the nSize field
    int32_t nSize = 0;        // as written (damaged records: the damaged value)
    uint8_t stream_kind = 0;  // 11 video, 21 audio
    uint8_t frame_code = 0;
    uint32_t time = 0;
    int frame_number = 0;  // video frame number, or audio frame number
    bool valid = true;     // false for a record damaged on purpose
};

struct RecordingInfo {
    std::vector<RecordInfo> records;   // every record in file order
    std::vector<int64_t> key_offsets;  // offsets of the valid index points
    int video_frames = 0;
    int audio_frames = 0;
    int valid_records = 0;
    uint32_t first_time = 0;
    uint32_t last_time = 0;
    int64_t file_size = 0;
    EncodedInfo encoded;
};

// Writes a recording; false with `error` set on failure (nothing half-written is left).
bool write_recording(const std::string& path, const RecordingSpec& spec, RecordingInfo* info,
                     std::string* error = nullptr);

// ---- Block files ----

enum class BlockDamage {
    kStrayBytes,     // `count` junk bytes before block frame `at`
    kWrongTypeText,  // block frame `at` gets type text "XFRAME"
    kTruncate,       // the file ends `count` bytes into block frame `at`
};

struct BlockDamageOp {
    BlockDamage kind;
    int at = 0;
    int count = 10;
};

struct RoutePoint {
    double lat = 0.0;  // degrees north
    double lng = 0.0;  // degrees east
};

struct BlockSpec {
    MediaSpec media;
    // Block-clock time of the first frame; the default is the UTC time 1700000000.
    uint32_t start_time = 1700000000u + zolp::block::kTimeBaseOffset;
    bool coding_mark = true;          // mark 5 for H.265 files (0 for H.264 always)
    uint32_t coding_mark_value = 0;   // non-zero: store this mark instead
    uint16_t head_field = 1;          // first header field
    uint32_t index_start = 0;         // start number of the index and the track
    int zero_entries = 0;             // index entries with frame offset 0 after the valid ones
    int extra_type_frames = 0;        // frames of type 3 after each key frame (read, never played)
    uint32_t duration_ms = 0;         // 0: frame_count / fps
    bool position_track = false;      // write the track at 0x0FF32000 (a sparse file of ~256 MB)
    bool track_inconsistent = false;  // track count != end - start
    RoutePoint route_from{22.5431, 114.0579};
    RoutePoint route_to{22.5600, 114.1000};
    std::vector<BlockDamageOp> damage;
};

struct BlockFrameRecord {
    int64_t offset = 0;  // block frame header
    uint32_t data_len = 0;
    int32_t type = 0;
    uint32_t time = 0;  // block clock
    uint64_t time_stamp = 0;
    bool valid = true;
};

struct BlockInfo {
    TBlockFileHeader header{};
    TBlockFileInfo file_info{};
    TBlockIndexHeader index_header{};
    std::vector<index_entry_st> entries;   // as written, zero entries included
    std::vector<BlockFrameRecord> frames;  // every block frame in file order
    std::vector<TM_APP_BUSINFO> track;     // track records, start number first
    int video_frames = 0;
    int audio_frames = 0;
    int64_t file_size = 0;
    EncodedInfo encoded;
};

bool write_block_file(const std::string& path, const BlockSpec& spec, BlockInfo* info,
                      std::string* error = nullptr);

// Consecutive block files along one route, as a recorder writes them one after another: file k
// starts at the first whole second after file k-1 ends, and its frames and track cover leg k of
// the route from spec.route_from to spec.route_to. Each file gets spec's media and options.
bool write_block_route(const std::vector<std::string>& paths, const BlockSpec& spec,
                       std::vector<BlockInfo>* infos, std::string* error = nullptr);
// The names of `count` files of a route made from one OUTPUT name: "drive.tmm" gives
// "drive-1.tmm", "drive-2.tmm", ...
std::vector<std::string> route_file_names(const std::string& output, int count);

// ---- Media files (".nvm") ----

// An ordinary MP4 file: the video `spec` describes (H.264 or H.265, from `input` or synthetic)
// and, unless the audio kind is kNone, AAC sound (the input's sound or the synthetic tone,
// 16 kHz mono).
struct MediaFileInfo {
    int video_frames = 0;
    int audio_frames = 0;  // AAC frames of 1024 samples
    double seconds = 0.0;  // video length
    int64_t file_size = 0;
    EncodedInfo encoded;
};

// Writes a media file; false with `error` set on failure (nothing half-written is left).
bool write_media_file(const std::string& path, const MediaSpec& spec, MediaFileInfo* info,
                      std::string* error = nullptr);

// ---- Building blocks ----

// IMA ADPCM voice frame of this system's format from 1 + 2n samples (n even, 0..240): head,
// state (first sample, step index), codes low nibble first. `step_index` carries the coder's
// state from frame to frame (in: start index, out: index after the frame).
std::vector<unsigned char> encode_voice_frame(const int16_t* samples, int n_codes, int* step_index);

// The synthetic sound: a tone at `hz`, 16 kHz mono, `count` samples from sample `first`.
std::vector<int16_t> synth_tone(double hz, int64_t first, int count);

// The encoder that would be used for a codec ("libx264", "libx265" or a built-in one), or
// empty when FFmpeg has none.
std::string encoder_name(VideoCodec codec);

}  // namespace zolp::writer
