// Where the host program lives.
#pragma once

#include <string>

namespace zolp {

// Directory of the executable of this process (not of this library), without a trailing
// slash; empty if it cannot be read.
std::string host_program_dir();

}  // namespace zolp
