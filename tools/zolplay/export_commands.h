// zolplay's export commands: MP4 files, position tracks, contact sheets and route pictures.
#pragma once

#include <string>
#include <vector>

namespace zolplay {

// zolplay export FILE... OUT.mp4 [--from TIME] [--to TIME]
int cmd_export(const std::vector<std::string>& args);

}  // namespace zolplay
