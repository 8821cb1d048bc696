// zolplay grid: several recordings or block files tiled in one window, in step as one group.
#pragma once

#include <string>
#include <vector>

#include "viewer.h"

namespace zolplay {

// zolplay grid FILE1 FILE2 ... [--from TIME] [--headless] [--seconds N]
int cmd_grid(const std::vector<std::string>& args, PlayOptions options);

}  // namespace zolplay
