// zolplay grid: up to sixteen recordings, block files or media files (the cameras of one vehicle)
// tiled in one window, all in one group of the library that follows one clock. Runs on the
// tool's main thread only.
#pragma once

#include <string>
#include <vector>

#include "viewer.h"

namespace zolplay {

// zolplay grid [--headless] [--seconds N] [--from TIME] FILE1 FILE2 ...; the exit code.
int cmd_grid(const std::vector<std::string>& args, PlayOptions options);

}  // namespace zolplay
