// CBlockArrayRec::ClipFile: a clip out of the one block file of the array that holds the start
// time, cut back to that file's end. Runs on the API caller's thread; it reads only the copied
// tables and a descriptor of its own, so the walk goes on meanwhile.
#include <cstring>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "platform/file_io.h"
#include "playsdk/export/clip_export.h"
#include "playsdk/formats/block_format.h"
#include "playsdk/player/block_array_rec.h"
#include "playsdk/player/block_array_table.h"

int CBlockArrayRec::ClipFile(const char* pszOutput, const COleDateTime* begin,
                             const COleDateTime* end) {
    using namespace zolp::block;
    uint32_t t1 = 0, t2 = 0;
    if (pszOutput == nullptr || !zolp::clip::local_to_utc(begin, &t1) ||
        !zolp::clip::local_to_utc(end, &t2))
        return 0;
    // A start after the end has no stretch to cut.
    if (t1 > t2) return 0;

    // The source: the first usable table whose span holds t1.
    const TBlockFileTable* source = nullptr;
    char path[zolp::array::kTablePathSize];
    for (const TBlockFileTable* table : m_array.vecTables) {
        if (table->dwBeginTime <= t1 && t1 < table->dwEndTime &&
            zolp::array::usable_table(*table, path, "CBlockArrayRec::ClipFile")) {
            source = table;
            break;
        }
    }
    if (source == nullptr) return 0;
    if (source->dwEndTime < t2) t2 = source->dwEndTime;

    struct Source {
        int fd;
        ~Source() {
            if (fd >= 0) zolp::file_close(fd);
        }
    } src{zolp::file_open_read(path)};
    if (src.fd < 0) return 0;
    BlockFileLayout layout;
    if (!read_layout(src.fd, &layout)) return 0;
    // Every entry the index announces (signed numbers), all of them read in full.
    const int64_t announced = static_cast<int64_t>(static_cast<int32_t>(layout.index_header.nEnd)) -
                              static_cast<int32_t>(layout.index_header.nStart);
    if (announced <= 0 || static_cast<int64_t>(layout.entries.size()) < announced) return 0;
    layout.entries.resize(static_cast<size_t>(announced));

    const int64_t first = zolp::clip::find_entry(layout.entries, utc_to_block_time(t1));
    const int64_t last = zolp::clip::find_entry(layout.entries, utc_to_block_time(t2));
    // Both times on one key frame give a clip of that entry alone, with no frame data.
    if (first < 0 || last < 0) return 0;
    return zolp::clip::write_block_clip(src.fd, layout.entries, static_cast<size_t>(first),
                                        static_cast<size_t>(last), utc_to_block_time(t1),
                                        (t2 - t1) * 1000, pszOutput,
                                        zolp::array::member_paths(m_array), false);
}
