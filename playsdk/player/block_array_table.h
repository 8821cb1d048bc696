// Checks on one table of a caller's array, shared by the walk and the clip export.
//
// The caller fills the tables; nothing in them is trusted. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "platform/file_io.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/source/array_source.h"

namespace zolp::array {

// table_path, and a span that is not empty or reversed (begin < end), for the readers that
// choose a table by its span. Otherwise writes a trace line naming `who` and returns false.
bool usable_table(const TBlockFileTable& table, char* path, const char* who);

// The path of every table that names one, whether or not a walk plays it (an empty or
// reversed span): none of them may be an output of a call on the array.
std::vector<std::string> member_paths(const TBlockFileArray& array);

// Closes a visited file on every way out of a visit.
struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) zolp::file_close(fd);
    }
};

}  // namespace zolp::array
