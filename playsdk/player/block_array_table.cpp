/*
 * Decides whether one table of an array can be chosen by its time span, and separately collects
 * the array's file paths without looking at spans.
 */
#include "playsdk/player/block_array_table.h"

#include <cstring>

#include "platform/debug_output.h"
#include "playsdk/formats/recording_format.h"

namespace zolp::array {

bool usable_table(const TBlockFileTable& table, char* path, const char* who) {
    if (!table_path(table, path, who)) return false;
    // Equal times fail too: 100..100 is skipped, 100..101 passes.
    if (!(table.dwBeginTime < table.dwEndTime)) {
        zolp::debug_printf("%s: table %s spans %u..%u, nothing; skipped\r\n", who, path,
                           table.dwBeginTime, table.dwEndTime);
        return false;
    }
    return true;
}

std::vector<std::string> member_paths(const TBlockFileArray& array) {
    std::vector<std::string> paths;
    for (const TBlockFileTable* table : array.vecTables) {
        // Null and unterminated entries are left out, so a position in the result need not match
        // the table's number.
        if (table == nullptr) continue;
        // The search stops at the field's size, so a path lacking its zero is never read past the
        // end.
        const void* nul = std::memchr(table->szFilePath, '\0', kTablePathSize);
        if (nul != nullptr)
            paths.emplace_back(table->szFilePath,
                               static_cast<const char*>(nul) - table->szFilePath);
    }
    return paths;
}

}  // namespace zolp::array
