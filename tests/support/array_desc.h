// A caller's description of an array of block files, as the array tests build it.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ZOLPlaySDK.h"

namespace zolp_test {

struct ArrayDesc {
    TBlockFileArray array{};
    std::vector<std::unique_ptr<TBlockFileTable>> tables;
    void add(const std::string& path, DWORD begin, DWORD end) {
        auto t = std::make_unique<TBlockFileTable>();
        std::memset(t.get(), 0, sizeof(TBlockFileTable));
        t->dwBeginTime = begin;
        t->dwEndTime = end;
        std::strncpy(t->szFilePath, path.c_str(), sizeof(t->szFilePath) - 1);
        array.vecTables.push_back(t.get());
        tables.push_back(std::move(t));
    }
};

}  // namespace zolp_test
