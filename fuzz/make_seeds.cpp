// Writes the seed inputs of every fuzz target with the file writer, so no binary input is
// stored in the tree: make_seeds DIR makes DIR/<target>/ with a few small valid files each.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_parts.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/formats/position_record.h"
#include "writer/zolp_writer.h"

namespace {

using namespace zolp::writer;
namespace fs = std::filesystem;

MediaSpec small_media(int frames, VideoCodec codec) {
    MediaSpec m;
    m.width = 64;
    m.height = 48;
    m.fps = 10;
    m.frame_count = frames;
    m.gop = 3;
    m.codec = codec;
    m.voice_codes = 16;
    return m;
}

bool write_bytes(const fs::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool copy_into(const fs::path& file, const fs::path& dir) {
    std::error_code ec;
    fs::copy_file(file, dir / file.filename(), fs::copy_options::overwrite_existing, ec);
    return !ec;
}

bool read_range(int fd, off_t from, off_t to, std::vector<unsigned char>* out) {
    out->resize(to > from ? static_cast<size_t>(to - from) : 0);
    size_t done = 0;
    while (done < out->size()) {
        const ssize_t n =
            ::pread(fd, out->data() + done, out->size() - done, from + static_cast<off_t>(done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A written file as a fuzz part: its head and frames, and its position track region when it
// has one (the hole before the track is left out; trailing zeros of the head part come back as
// the hole when the part is written again).
bool as_part(const fs::path& path, uint32_t begin, uint32_t end, zolp_fuzz::OwnedPart* part) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    const bool has_track = size > zolp_fuzz::kTrackOffset;
    off_t head_end = size;
    if (has_track) {
        const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
        head_end = hole > 0 && hole < zolp_fuzz::kTrackOffset ? hole : zolp_fuzz::kTrackOffset;
    }
    bool ok = read_range(fd, 0, head_end, &part->main);
    if (has_track) {
        while (!part->main.empty() && part->main.back() == 0) part->main.pop_back();
        ok = ok && read_range(fd, zolp_fuzz::kTrackOffset, size, &part->track);
    }
    ::close(fd);
    part->begin = begin;
    part->end = end;
    return ok;
}

// The UTC span a block file covers, as an array's table gives it.
void block_span(const BlockInfo& info, uint32_t* begin, uint32_t* end) {
    *begin = info.frames.empty() ? 0 : info.frames.front().time - zolp::block::kTimeBaseOffset;
    *end = info.frames.empty() ? 0 : info.frames.back().time - zolp::block::kTimeBaseOffset + 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    const fs::path root = argv[1];
    const char* targets[] = {
        "fuzz_recording",   "fuzz_block_layout", "fuzz_block_frames", "fuzz_position_track",
        "fuzz_voice_frame", "fuzz_clip",         "fuzz_api",          "fuzz_media",
        "fuzz_array",       "fuzz_export",       "fuzz_stream"};
    for (const char* t : targets) fs::create_directories(root / t);
    const fs::path work = root / "files";
    fs::create_directories(work);
    bool ok = true;
    std::string error;

    // Recordings: plain, with key frames coded 1, with damage.
    std::vector<fs::path> recordings, blocks;
    for (int variant = 0; variant < 3; ++variant) {
        RecordingSpec spec;
        spec.media = small_media(6, VideoCodec::kH264);
        if (variant == 0) spec.media.audio = AudioKind::kNone;
        spec.key_code_1 = variant == 1;
        if (variant == 2)
            spec.damage = {{RecordDamage::kStrayBytes, 2, 7}, {RecordDamage::kTornRecord, 4, 20}};
        const fs::path p = work / ("recording" + std::to_string(variant) + ".tmm");
        ok &= write_recording(p.string(), spec, nullptr, &error);
        recordings.push_back(p);
    }
    // Block files: H.264, H.265 when an encoder is there, and damaged.
    for (int variant = 0; variant < 3; ++variant) {
        BlockSpec spec;
        const bool h265 = variant == 1 && !encoder_name(VideoCodec::kH265).empty();
        spec.media = small_media(6, h265 ? VideoCodec::kH265 : VideoCodec::kH264);
        if (variant == 2)
            spec.damage = {{BlockDamage::kStrayBytes, 2, 9}, {BlockDamage::kWrongTypeText, 4, 0}};
        const fs::path p = work / ("block" + std::to_string(variant) + ".tmm");
        ok &= write_block_file(p.string(), spec, nullptr, &error);
        blocks.push_back(p);
    }
    for (const fs::path& p : recordings) {
        ok &= copy_into(p, root / "fuzz_recording");
        ok &= copy_into(p, root / "fuzz_api");
    }
    for (const fs::path& p : blocks) {
        for (const char* t : {"fuzz_block_layout", "fuzz_block_frames", "fuzz_clip", "fuzz_api"})
            ok &= copy_into(p, root / t);
    }

    // A position track region: the three-word header, then records along a route.
    {
        std::vector<unsigned char> track(
            zolp::block::kIndexHeaderSize + 4 * zolp::block::kBusInfoSize, 0);
        TBlockIndexHeader{4, 4, 0}.Serialize(track.data());
        for (int i = 0; i < 4; ++i) {
            TM_APP_BUSINFO rec{};
            rec.nLatitude = zolp::block::degrees_to_units(22.5431 + 0.001 * i);
            rec.nLongitude = zolp::block::degrees_to_units(114.0579 + 0.001 * i);
            rec.SetSpeedText(std::to_string(40 + i) + " km/h");
            rec.Serialize(track.data() + zolp::block::kIndexHeaderSize +
                          i * zolp::block::kBusInfoSize);
        }
        ok &= write_bytes(root / "fuzz_position_track" / "track4", track);
    }
    // Voice frames: selector byte, then a frame; and a whole unit with a 56-byte head.
    {
        int step = 0;
        const std::vector<int16_t> tone = synth_tone(440.0, 0, 1 + 2 * 160);
        for (int codes : {0, 16, 160}) {
            std::vector<unsigned char> frame = encode_voice_frame(tone.data(), codes, &step);
            std::vector<unsigned char> seed = {3};
            seed.insert(seed.end(), frame.begin(), frame.end());
            ok &= write_bytes(root / "fuzz_voice_frame" / ("voice" + std::to_string(codes)), seed);
        }
    }

    // Media files: H.264 with sound, H.264 without, H.265 when an encoder is there.
    for (int variant = 0; variant < 3; ++variant) {
        const bool h265 = variant == 2;
        if (h265 && encoder_name(VideoCodec::kH265).empty()) continue;
        MediaSpec spec = small_media(8, h265 ? VideoCodec::kH265 : VideoCodec::kH264);
        if (variant == 1) spec.audio = AudioKind::kNone;
        const fs::path p = work / ("media" + std::to_string(variant) + ".nvm");
        ok &= write_media_file(p.string(), spec, nullptr, &error);
        ok &= copy_into(p, root / "fuzz_media");
    }

    // Arrays: a route of three block files with their tracks, as one array, as two tables with
    // the middle file left out (a gap), and one file. The word's bits 12 to 15 place the begin
    // time (2 seconds before the first table's start, plus that value); its low bits pick the
    // exports' variants (see fuzz_exports.h).
    {
        BlockSpec spec;
        spec.media = small_media(10, VideoCodec::kH264);
        spec.media.gop = 5;
        spec.position_track = true;
        const std::vector<std::string> names = route_file_names((work / "route.tmm").string(), 3);
        std::vector<BlockInfo> infos;
        ok &= write_block_route(names, spec, &infos, &error);
        std::vector<zolp_fuzz::OwnedPart> route(names.size());
        for (size_t i = 0; i < names.size() && i < infos.size(); ++i) {
            uint32_t begin = 0, end = 0;
            block_span(infos[i], &begin, &end);
            ok &= as_part(names[i], begin, end, &route[i]);
        }
        if (route.size() == 3) {
            const uint32_t at_start = 2u << 12, a_second_in = 3u << 12;
            ok &= write_bytes(root / "fuzz_array" / "route3",
                              zolp_fuzz::SerializeParts(at_start | 7, route));
            ok &= write_bytes(root / "fuzz_array" / "gap",
                              zolp_fuzz::SerializeParts(a_second_in | 1, {route[0], route[2]}));
            ok &= write_bytes(root / "fuzz_array" / "one_ranged",
                              zolp_fuzz::SerializeParts(at_start | 1u << 11 | 8 | 2, {route[1]}));
            // One file with its track for the single-file exports, whole and over its span.
            ok &= write_bytes(root / "fuzz_export" / "block_track",
                              zolp_fuzz::SerializeParts(7, {route[0]}));
            ok &= write_bytes(root / "fuzz_export" / "block_track_ranged",
                              zolp_fuzz::SerializeParts(8 | 7 | (1u << 6), {route[1]}));
        }
    }
    // Single files without a track: the block files and recordings above (bit 10 opens a
    // recording), the damaged ones included.
    for (size_t i = 0; i < blocks.size(); ++i) {
        zolp_fuzz::OwnedPart part;
        ok &= as_part(blocks[i], 0, 0, &part);
        ok &= write_bytes(root / "fuzz_export" / ("block" + std::to_string(i)),
                          zolp_fuzz::SerializeParts(7, {part}));
    }
    for (size_t i = 0; i < recordings.size(); ++i) {
        zolp_fuzz::OwnedPart part;
        ok &= as_part(recordings[i], 0, 0, &part);
        ok &= write_bytes(root / "fuzz_export" / ("recording" + std::to_string(i)),
                          zolp_fuzz::SerializeParts(7 | (1u << 10), {part}));
    }

    // The stream reads what the exports read.
    std::error_code ec;
    for (const fs::directory_entry& seed : fs::directory_iterator(root / "fuzz_export", ec))
        ok &= fs::copy_file(seed.path(), root / "fuzz_stream" / seed.path().filename(),
                            fs::copy_options::overwrite_existing, ec);
    fs::remove_all(work, ec);
    if (!ok)
        std::fprintf(stderr, "make_seeds: %s\n", error.empty() ? "write failed" : error.c_str());
    return ok ? 0 : 1;
}
