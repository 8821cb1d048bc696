// The export extension: which files a handle reads, then the export itself on the caller's
// thread, outside every lock of the handle (only the path list is taken under the routing).
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"
#include "api/routing.h"
#include "playsdk/array/block_array_rec.h"
#include "playsdk/array/block_array_table.h"
#include "playsdk/export/mp4_export.h"

using zolp::exporter::ExportInput;
using zolp::exporter::InputKind;
using zolp_api::Always;
using zolp_api::NoRoute;
using zolp_api::RouteCall;

namespace {

// The files behind a handle, in time order; empty for handles that cannot be exported.
std::vector<ExportInput> HandleInputs(const char* trace, long handle) {
    std::vector<ExportInput> inputs;
    RouteCall<int>(
        trace, handle, Always(0),
        [&inputs](CPlaySDK& p) {
            if (p.GetPath()[0] != '\0')
                inputs.push_back(
                    {p.GetPath(), p.IsBlockFile() ? InputKind::kBlockFile : InputKind::kRecording});
            return 1;
        },
        NoRoute{},
        [&inputs](CBlockArrayRec& a) {
            char path[zolp::array::kTablePathSize];
            for (const TBlockFileTable* table : a.GetArray().vecTables)
                if (table != nullptr && zolp::array::usable_table(*table, path, "export"))
                    inputs.push_back({path, InputKind::kBlockFile});
            return 1;
        });
    return inputs;
}

}  // namespace

ZOLP_API int ZOLP_ExportMp4(long handle, const char* path, ZOLP_DWORD from, ZOLP_DWORD to,
                            ZOLP_ExportProgressCallBack progress, void* user) {
    try {
        std::vector<ExportInput> inputs = HandleInputs("ZOLP_ExportMp4()\r\n", handle);
        if (inputs.empty() || path == nullptr) return 0;
        std::function<bool(int)> step;
        if (progress != nullptr) step = [progress, user](int p) { return progress(p, user) != 0; };
        switch (zolp::exporter::export_mp4(inputs, path, from, to, step, nullptr, nullptr)) {
            case zolp::exporter::ExportResult::kWritten:
                return 1;
            case zolp::exporter::ExportResult::kCancelled:
                return -1;
            default:
                return 0;
        }
    } catch (...) {
        return 0;
    }
}
