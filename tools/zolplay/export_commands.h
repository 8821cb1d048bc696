// zolplay's export commands: MP4 files, position tracks, contact sheets and route pictures.
#pragma once

#include <string>
#include <vector>

namespace zolplay {

// zolplay export FILE... OUT.mp4 [--from TIME] [--to TIME]
int cmd_export(const std::vector<std::string>& args);
// zolplay track FILE... --format gpx|kml|geojson|csv [-o OUT]: to standard output without -o.
int cmd_track(const std::vector<std::string>& args);
// zolplay sheet FILE OUT.png [--every 60s] [--columns 6]
int cmd_sheet(const std::vector<std::string>& args);
// zolplay route FILE... OUT.svg
int cmd_route(const std::vector<std::string>& args);

}  // namespace zolplay
