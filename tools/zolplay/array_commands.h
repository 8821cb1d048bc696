// zolplay's commands for arrays of block files and position tracks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"

#include "viewer.h"

namespace zolplay {

// Fills `array` with one table per block file (its span read from the file; printed with
// `verbose`); the tables are kept in `tables`. False, with a message, when a file does not open.
bool make_array(const std::vector<std::string>& files, bool verbose,
                std::vector<std::unique_ptr<TBlockFileTable>>* tables, TBlockFileArray* array);
// zolplay array FILE1 FILE2 ... [--from TIME] [--headless] [--seconds N]
int cmd_array(const std::vector<std::string>& args, PlayOptions options);
// zolplay position FILE: the track of a block file, one line per key frame.
int cmd_position(const char* path);

}  // namespace zolplay
