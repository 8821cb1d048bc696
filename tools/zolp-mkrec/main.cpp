// zolp-mkrec: writes recordings (".tmm"), block files and media files (".nvm") for playback,
// deterministically.
//
//   zolp-mkrec [options] OUTPUT
//
// Every option has a default; `zolp-mkrec --help` lists them.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "writer/zolp_writer.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using namespace zolp::writer;

// The defaults named in this text are words only. The real ones are the start values in main and
// in the spec structs, so a change on either side has to be made on the other as well.
const char kHelp[] =
    "usage: zolp-mkrec [options] OUTPUT\n"
    "Writes a recording (default), a block file or a media file with synthetic or taken-over\n"
    "media. An existing OUTPUT is never replaced without --force.\n"
    "\n"
    "kind and media:\n"
    "  --block               write a block file instead of a recording\n"
    "  --media               write a media file (.nvm): MP4 with the video and AAC sound\n"
    "                        (--audio voice gives the sound, none leaves it out)\n"
    "  --codec h264|h265     video coding (default h264; h265 for block and media files)\n"
    "  --size cif|d1|1080p|WxH  picture size (default cif = 352x288)\n"
    "  --fps N               frames per second (default 25)\n"
    "  --frames N            video frames (default 50)\n"
    "  --duration SEC        video length in seconds instead of --frames\n"
    "  --gop N               key frame every N frames (default 25)\n"
    "  --input FILE          take pictures (and sound) from a video file FFmpeg can read\n"
    "  --reuse N             encode only N frames (whole GOPs) and repeat them\n"
    "  --audio voice|pcm540|none  sound records (default voice; pcm540: recordings only)\n"
    "  --tone HZ             synthetic tone when there is no input sound (default 440)\n"
    "  --voice-codes N       code bytes per voice frame, even, 0..240 (default 160)\n"
    "  --start-time T        seconds since 1970 (UTC) of the first frame (default 1700000000)\n"
    "\n"
    "recordings:\n"
    "  --ecr-type N          recorder type in the file head (default 8)\n"
    "  --key-code-1          key frames carry frame code 1 instead of 10\n"
    "  --stray AT:N          N junk bytes after record AT (records count from 0)\n"
    "  --torn AT:N           record AT cut to its first N bytes\n"
    "  --oversize AT         record AT written with nSize 30721\n"
    "  --bad-type AT         record AT (or block frame AT) gets type text XFRAME\n"
    "\n"
    "block files (times are written on the UTC+28800 clock):\n"
    "  --no-coding-mark      do not set coding mark 5 in an H.265 file\n"
    "  --coding-mark N       store this coding mark\n"
    "  --index-start N       start number of the index and the track (default 0)\n"
    "  --zero-entries N      index entries with frame offset 0 after the valid ones\n"
    "  --extra-type N        frames of type 3 after each key frame\n"
    "  --duration-ms N       duration in the header (default frames / fps)\n"
    "  --track               write the position track; the format places it at 0x0FF32000,\n"
    "                        so the file is ~256 MB long but sparse (only the written bytes\n"
    "                        take room on disk)\n"
    "  --track-inconsistent  track count that differs from end - start\n"
    "  --route LAT,LNG,LAT,LNG  route of the track in degrees\n"
    "  --stray-block AT:N    N junk bytes before block frame AT\n"
    "  --truncate AT:N       file ends N bytes into block frame AT\n"
    "  --files N             N consecutive block files along one route (with --track: a\n"
    "                        moving track), named OUTPUT-1, OUTPUT-2, ... before the extension\n"
    "\n"
    "  --force               replace an existing OUTPUT (a regular file)\n"
    "  -q, --quiet           print nothing on success\n"
    "  -h, --help            this text\n"
    "  --version             the version of the tool\n";

// Reads a whole decimal number into *out and leaves *out alone on failure. Null is accepted as
// input and refused, so callers can pass a missing argument straight in.
bool parse_int(const char* s, long long lo, long long hi, long long* out) {
    // The empty string has to be turned away here: strtoll would return 0 with end on the
    // terminator, and the check below would take that for a valid 0 wherever lo allows it.
    if (s == nullptr || *s == '\0') return false;
    char* end = nullptr;
    long long v = std::strtoll(s, &end, 10);
    // *end must be the terminator, so "12x" is refused. A number too big for long long comes back
    // clamped to its limit, which lies outside the ranges used here and so fails the comparison.
    if (*end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Splits "AT:N" at the first colon: "12:40" gives *a = 12 and *b = 40. Neither is written unless
// both parts parse. The upper limit of 1 << 30 keeps the casts to int exact.
bool parse_pair(const char* s, int* a, int* b) {
    if (s == nullptr) return false;
    const char* colon = std::strchr(s, ':');
    long long x, y;
    // Without a colon the whole text is the first number and *b keeps whatever the caller had in
    // it.
    if (colon == nullptr) {
        if (!parse_int(s, 0, 1 << 30, &x)) return false;
        *a = static_cast<int>(x);
        return true;
    }
    std::string first(s, colon);
    // A part left empty, as in "5:", fails in parse_int, and so does a second colon, because
    // "1:2:3" hands "2:3" to the second call.
    if (!parse_int(first.c_str(), 0, 1 << 30, &x) || !parse_int(colon + 1, 0, 1 << 30, &y))
        return false;
    *a = static_cast<int>(x);
    *b = static_cast<int>(y);
    return true;
}

// Prints the message and returns the exit status, so that main can write "return fail(...)". The
// value 2 matches the std::exit in need_int, which gives every refused run the same status.
int fail(const std::string& text) {
    std::fprintf(stderr, "zolp-mkrec: %s\n", text.c_str());
    return 2;
}

}  // namespace

// Works in stages: read the options, check the output names, fill gaps from the input file, then
// hand one spec to the writer for the chosen kind. The cheap checks on names come before probing
// and encoding, so a run that may not replace its output stops early.
int main(int argc, char** argv) {
    // The tool speaks for itself; the encoders' statistics would only be noise.
    av_log_set_level(AV_LOG_ERROR);
    // Options fill all three specs side by side, because the kind of file may be named after the
    // options that belong to it. Only at the end is media copied into the spec that is used;
    // settings for the other kind are then simply not read.
    MediaSpec media;
    RecordingSpec rspec;
    BlockSpec bspec;
    bool block = false, media_file = false, quiet = false, force = false;
    int files = 0;
    // v is the scratch value need_int parses into. start_time is 64 bits wide so that its range
    // can be checked before it is narrowed to uint32_t.
    long long start_time = 1700000000, v = 0;
    // A negative duration means that --duration was not given; 0 is a real value and yields no
    // pictures.
    double duration = -1;
    std::string output;
    // These remember what the user set, since a value equal to the default cannot be told from one
    // left alone. Probing the input file overrides only what was not given.
    bool size_given = false, fps_given = false, frames_given = false;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the following argument and moves i past it, so the loop never sees an option's
        // value as an option: in "--ecr-type -1" the "-1" is consumed here. At the end of the line
        // it returns null and leaves i alone.
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        // Returns a number within lo..hi or ends the program. A missing argument arrives as null,
        // fails in parse_int and gets the same message as a bad one. As a lambda it cannot return
        // from main, hence std::exit.
        auto need_int = [&](long long lo, long long hi) {
            const char* s = next();
            if (!parse_int(s, lo, hi, &v)) {
                std::fprintf(stderr, "zolp-mkrec: %s needs a number in %lld..%lld\n", a.c_str(), lo,
                             hi);
                std::exit(2);
            }
            return v;
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("zolp-mkrec %d.%d.%d\n", ZOLP_VERSION_MAJOR, ZOLP_VERSION_MINOR,
                        ZOLP_VERSION_PATCH);
            return 0;
        } else if (a == "-q" || a == "--quiet") {
            quiet = true;
        } else if (a == "--force") {
            force = true;
        } else if (a == "--block") {
            block = true;
        } else if (a == "--media") {
            media_file = true;
        } else if (a == "--codec") {
            const char* s = next();
            if (s == nullptr) return fail("--codec needs h264 or h265");
            if (std::strcmp(s, "h264") == 0)
                media.codec = VideoCodec::kH264;
            else if (std::strcmp(s, "h265") == 0)
                media.codec = VideoCodec::kH265;
            else
                return fail("--codec needs h264 or h265");
        } else if (a == "--size") {
            const char* s = next();
            // A missing argument becomes an empty text, which matches none of the names, fails the
            // scan and ends in the same error as a bad size.
            std::string z = s != nullptr ? s : "";
            int w = 0, h = 0;
            if (z == "cif")
                w = 352, h = 288;
            else if (z == "d1")
                w = 704, h = 576;
            else if (z == "1080p")
                w = 1920, h = 1080;
            else if (std::sscanf(z.c_str(), "%dx%d", &w, &h) != 2)
                return fail("bad --size");
            media.width = w;
            media.height = h;
            size_given = true;
        } else if (a == "--fps") {
            media.fps = static_cast<int>(need_int(1, 255));
            fps_given = true;
        } else if (a == "--frames") {
            media.frame_count = static_cast<int>(need_int(0, 10000000));
            frames_given = true;
        } else if (a == "--duration") {
            const char* s = next();
            duration = s != nullptr ? std::atof(s) : -1;
            if (duration < 0) return fail("--duration needs seconds");
        } else if (a == "--gop") {
            media.gop = static_cast<int>(need_int(1, 100000));
        } else if (a == "--input") {
            const char* s = next();
            if (s == nullptr) return fail("--input needs a file");
            media.input = s;
        } else if (a == "--reuse") {
            media.reuse_frames = static_cast<int>(need_int(1, 10000000));
        } else if (a == "--audio") {
            const char* s = next();
            std::string k = s != nullptr ? s : "";
            if (k == "voice")
                media.audio = AudioKind::kVoice;
            else if (k == "pcm540")
                media.audio = AudioKind::kPcm540;
            else if (k == "none")
                media.audio = AudioKind::kNone;
            else
                return fail("--audio needs voice, pcm540 or none");
        } else if (a == "--tone") {
            const char* s = next();
            media.tone_hz = s != nullptr ? std::atof(s) : 440.0;
        } else if (a == "--voice-codes") {
            media.voice_codes = static_cast<int>(need_int(0, 240));
        } else if (a == "--start-time") {
            // The upper limit leaves room for the 28800 seconds by which the block clock runs
            // ahead of UTC, so the sum still fits in 32 bits when a block file is written.
            start_time = need_int(0, 0xFFFFFFFFll - 28800);
        } else if (a == "--ecr-type") {
            // The range is exactly that of int32_t, so the cast loses nothing.
            rspec.ecr_type = static_cast<int32_t>(need_int(-2147483647ll - 1, 2147483647ll));
        } else if (a == "--key-code-1") {
            rspec.key_code_1 = true;
        } else if (a == "--stray" || a == "--torn") {
            // One branch serves both options since they differ only in the kind of damage. The
            // list may grow: each use of the option adds another entry.
            RecordDamageOp op{a == "--stray" ? RecordDamage::kStrayBytes
                                             : RecordDamage::kTornRecord};
            if (!parse_pair(next(), &op.at, &op.count)) return fail(a + " needs AT:N");
            rspec.damage.push_back(op);
        } else if (a == "--oversize") {
            RecordDamageOp op{RecordDamage::kOversizedSize};
            op.at = static_cast<int>(need_int(0, 1 << 30));
            rspec.damage.push_back(op);
        } else if (a == "--bad-type") {
            // The number is read once and entered in both damage lists, because whether OUTPUT
            // becomes a recording or a block file is not settled until all options are read. It
            // counts records in the one and block frames in the other.
            int at = static_cast<int>(need_int(0, 1 << 30));
            RecordDamageOp rop{RecordDamage::kWrongTypeText};
            rop.at = at;
            rspec.damage.push_back(rop);
            BlockDamageOp bop{BlockDamage::kWrongTypeText};
            bop.at = at;
            bspec.damage.push_back(bop);
        } else if (a == "--no-coding-mark") {
            bspec.coding_mark = false;
        } else if (a == "--coding-mark") {
            bspec.coding_mark_value = static_cast<uint32_t>(need_int(0, 0xFFFFFFFFll));
        } else if (a == "--index-start") {
            bspec.index_start = static_cast<uint32_t>(need_int(0, 0xFFFFFFFFll));
        } else if (a == "--zero-entries") {
            bspec.zero_entries = static_cast<int>(need_int(0, 100000));
        } else if (a == "--extra-type") {
            bspec.extra_type_frames = static_cast<int>(need_int(0, 100));
        } else if (a == "--duration-ms") {
            bspec.duration_ms = static_cast<uint32_t>(need_int(0, 0xFFFFFFFFll));
        } else if (a == "--track") {
            bspec.position_track = true;
        } else if (a == "--track-inconsistent") {
            // Asking for the inconsistent track also switches the track on, so --track need not be
            // given with it.
            bspec.position_track = true;
            bspec.track_inconsistent = true;
        } else if (a == "--route") {
            // All four numbers must be read. The scan writes straight into bspec, which does no
            // harm on failure because the program ends there.
            const char* s = next();
            if (s == nullptr ||
                std::sscanf(s, "%lf,%lf,%lf,%lf", &bspec.route_from.lat, &bspec.route_from.lng,
                            &bspec.route_to.lat, &bspec.route_to.lng) != 4)
                return fail("--route needs LAT,LNG,LAT,LNG");
        } else if (a == "--files") {
            // 0 stays reserved for "option not given", which is why the range starts at 1. Even
            // --files 1 takes the route path below and its numbered name.
            files = static_cast<int>(need_int(1, 1000));
        } else if (a == "--stray-block" || a == "--truncate") {
            BlockDamageOp op{a == "--truncate" ? BlockDamage::kTruncate : BlockDamage::kStrayBytes};
            if (!parse_pair(next(), &op.at, &op.count)) return fail(a + " needs AT:N");
            bspec.damage.push_back(op);
        } else if (!a.empty() && a[0] == '-') {
            return fail("unknown option " + a + " (see --help)");
        } else if (output.empty()) {
            output = a;
        } else {
            return fail("only one OUTPUT");
        }
    }
    if (output.empty()) return fail("no OUTPUT given (see --help)");
    // Checked after the loop because --block may stand behind --files on the command line.
    if (files > 0 && !block) return fail("--files writes block files: add --block");
    // An existing file is replaced only with --force: it may be footage or a user's own file.
    for (const std::string& name :
         files > 0 ? route_file_names(output, files) : std::vector<std::string>{output}) {
        struct stat st;
        // lstat does not follow links, so a symbolic link is seen as itself and refused below,
        // even with --force and even when its target is gone. A name that cannot be examined
        // counts as free; creating the file will then report the trouble.
        if (::lstat(name.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) return fail(name + " exists and is not a regular file: refusing");
        // With --files each name is checked before any file is written, so an existing third file
        // stops the run while the first two are still untouched.
        if (!force) return fail(name + " exists: give --force to replace it");
    }
    InputFacts input;
    if (!media.input.empty()) {
        std::string why;
        if (!probe_input(media.input, &input, &why)) return fail(why);
        // Size, rate and length come from the input file only where the user gave none. Both
        // assignments belong to the if, joined by the comma.
        if (!size_given) media.width = input.width, media.height = input.height;
        if (!fps_given) media.fps = input.fps;
        if (!frames_given && duration < 0) media.frame_count = input.frames;
    }
    // This must follow the probe, as the frame rate may have come from the input file. It also
    // overrides --frames when both are given. Adding 0.5 rounds to the nearest frame: 2.5 s at 25
    // fps is 62.5, which becomes 63.
    if (duration >= 0) media.frame_count = static_cast<int>(duration * media.fps + 0.5);
    if (!media.input.empty() && !quiet) {
        std::printf("%s: %dx%d, %d fps, %d pictures\n", media.input.c_str(), input.width,
                    input.height, input.fps, input.frames);
        // With --reuse the encoded pictures are repeated instead, so the message about looping the
        // input would not fit.
        if (media.frame_count > input.frames && media.reuse_frames == 0)
            std::printf("%s has %d pictures: looping them to reach %d\n", media.input.c_str(),
                        input.frames, media.frame_count);
    }

    std::string error;
    if (media_file) {
        // --files has already demanded --block, so this check also keeps --files away from media
        // files.
        if (block) return fail("--media and --block exclude each other");
        if (media.audio == AudioKind::kPcm540) return fail("media files carry AAC sound");
        MediaFileInfo info;
        if (!write_media_file(output, media, &info, &error)) return fail(error);
        if (!quiet)
            std::printf(
                "%s: media file (MP4), %s, %dx%d, %d pictures, %d sound frames, %.2f s, "
                "%lld bytes\n",
                output.c_str(), info.encoded.encoder.c_str(), media.width, media.height,
                info.video_frames, info.audio_frames, info.seconds,
                static_cast<long long>(info.file_size));
    } else if (block) {
        if (media.audio == AudioKind::kPcm540) return fail("block files carry voice audio only");
        bspec.media = media;
        // Block files keep time on their own clock, so the offset is added here. write_block_file
        // takes it off again to find the UTC instant shown in the pictures.
        bspec.start_time = static_cast<uint32_t>(start_time) + zolp::block::kTimeBaseOffset;
        if (files > 0) {
            // The same call with the same arguments as in the check above, so the names written
            // are the ones that were checked.
            std::vector<std::string> names = route_file_names(output, files);
            std::vector<BlockInfo> infos;
            if (!write_block_route(names, bspec, &infos, &error)) return fail(error);
            // quiet is part of the loop condition, so nothing is printed when it is set. infos is
            // read in step with names and must hold one entry per file.
            for (size_t k = 0; !quiet && k < names.size(); ++k)
                std::printf("%s: block file, UTC %u..%u, %zu index entries%s\n", names[k].c_str(),
                            zolp::block::block_time_to_utc(infos[k].file_info.StartTime()),
                            zolp::block::block_time_to_utc(infos[k].frames.back().time),
                            infos[k].entries.size(), bspec.position_track ? ", track" : "");
            return 0;
        }
        BlockInfo info;
        if (!write_block_file(output, bspec, &info, &error)) return fail(error);
        if (!quiet)
            std::printf(
                "%s: block file, %s, %dx%d, %d video and %d audio frames, %zu index "
                "entries, %lld bytes\n",
                output.c_str(), info.encoded.encoder.c_str(), media.width, media.height,
                info.video_frames, info.audio_frames, info.entries.size(),
                static_cast<long long>(info.file_size));
    } else {
        // Tested here and not while reading options, since H.265 is fine for the other kinds and
        // the kind is known only now.
        if (media.codec != VideoCodec::kH264) return fail("recordings carry H.264 video");
        rspec.media = media;
        // Recordings take the UTC time as given, without the offset that block files need.
        rspec.start_time = static_cast<uint32_t>(start_time);
        RecordingInfo info;
        if (!write_recording(output, rspec, &info, &error)) return fail(error);
        if (!quiet)
            std::printf(
                "%s: recording, %s, %dx%d, %d video and %d audio records, %zu index "
                "points, %lld bytes\n",
                output.c_str(), info.encoded.encoder.c_str(), media.width, media.height,
                info.video_frames, info.audio_frames, info.key_offsets.size(),
                static_cast<long long>(info.file_size));
    }
    return 0;
}
