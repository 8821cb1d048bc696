// The window of zolplay grid: the cells tiled (1 to 4 columns, as many rows as they fill), each an
// X11 child window that the library draws into, a label under each and the group's line at the
// bottom; the keys act on the group. Main thread only.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "grid_cells.h"
#include "progress_line.h"

namespace zolplay {

// Plays `cells` from `from` (0: the first cell's first picture) until q, a closed window, the
// end of every file while playing, or `seconds` (when > 0); the exit code. The cells are closed.
int run_grid_window(Display* display, GridCells& cells, uint32_t from, double seconds,
                    ProgressLine& printer);

}  // namespace zolplay
