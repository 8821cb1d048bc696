// zolplay's commands for arrays of block files and position tracks.
#pragma once

#include <string>
#include <vector>

#include "viewer.h"

namespace zolplay {

// zolplay array FILE1 FILE2 ... [--from TIME] [--headless] [--seconds N]
int cmd_array(const std::vector<std::string>& args, PlayOptions options);
// zolplay position FILE: the track of a block file, one line per key frame.
int cmd_position(const char* path);

}  // namespace zolplay
