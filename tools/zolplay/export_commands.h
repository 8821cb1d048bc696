// zolplay's export commands: MP4 files, position tracks, contact sheets and route pictures.
#pragma once

#include <string>
#include <vector>

namespace zolplay {

// Each writes its output as output_guard.h says: -o OUT or the last file, --force to replace an
// existing file that the library does not read.
// zolplay export FILE... OUT.mp4 [--from TIME] [--to TIME]
int cmd_export(std::vector<std::string> args);
// zolplay track FILE... --format gpx|kml|geojson|csv [-o OUT]: to standard output without -o.
int cmd_track(std::vector<std::string> args);
// zolplay sheet FILE... OUT.png [--every 60s] [--columns 6]: several files as one array
int cmd_sheet(std::vector<std::string> args);
// zolplay route FILE... OUT.svg
int cmd_route(std::vector<std::string> args);

}  // namespace zolplay
