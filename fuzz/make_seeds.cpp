// Writes the seed inputs of every fuzz target with the file writer, so no binary input is
// stored in the tree: make_seeds DIR makes DIR/<target>/ with a few small valid files each.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    const fs::path root = argv[1];
    const char* targets[] = {
        "fuzz_recording",   "fuzz_block_layout", "fuzz_block_frames", "fuzz_position_track",
        "fuzz_voice_frame", "fuzz_clip",         "fuzz_api"};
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
    std::error_code ec;
    fs::remove_all(work, ec);
    if (!ok)
        std::fprintf(stderr, "make_seeds: %s\n", error.empty() ? "write failed" : error.c_str());
    return ok ? 0 : 1;
}
