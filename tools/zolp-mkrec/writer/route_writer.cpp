// Writes a set of consecutive block files along one route.
#include "writer/zolp_writer.h"

namespace zolp::writer {

std::vector<std::string> route_file_names(const std::string& output, int count) {
    std::string stem = output, ext;
    const size_t dot = output.rfind('.');
    const size_t slash = output.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        stem = output.substr(0, dot);
        ext = output.substr(dot);
    }
    std::vector<std::string> names;
    for (int k = 1; k <= count; ++k) names.push_back(stem + "-" + std::to_string(k) + ext);
    return names;
}

bool write_block_route(const std::vector<std::string>& paths, const BlockSpec& spec,
                       std::vector<BlockInfo>* infos, std::string* error) {
    if (infos != nullptr) infos->clear();
    const int fps = spec.media.fps > 0 ? spec.media.fps : 25;
    // Whole seconds per file, so the next file's first frame never shares a second with the
    // last frame of the one before.
    const uint32_t seconds = static_cast<uint32_t>((spec.media.frame_count + fps - 1) / fps);
    const size_t n = paths.size();
    for (size_t k = 0; k < n; ++k) {
        BlockSpec leg = spec;
        leg.start_time = spec.start_time + static_cast<uint32_t>(k) * seconds;
        auto at = [&](double f) {
            return RoutePoint{spec.route_from.lat + f * (spec.route_to.lat - spec.route_from.lat),
                              spec.route_from.lng + f * (spec.route_to.lng - spec.route_from.lng)};
        };
        // One record per key frame, evenly along the whole route: a file's last record lies one
        // step before the next file's first.
        const int gop = spec.media.gop > 0 ? spec.media.gop : 1;
        const int keys = (spec.media.frame_count + gop - 1) / gop;
        const double last = keys > 1 ? static_cast<double>(keys - 1) / keys : 0.0;
        leg.route_from = at(static_cast<double>(k) / n);
        leg.route_to = at((static_cast<double>(k) + last) / n);
        BlockInfo info;
        if (!write_block_file(paths[k], leg, &info, error)) return false;
        if (infos != nullptr) infos->push_back(std::move(info));
    }
    return true;
}

}  // namespace zolp::writer
