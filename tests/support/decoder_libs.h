// Keeps the libraries that the decoder libraries depend on loaded for the rest of the test
// process, while the decoder libraries themselves still load and unload.
//
// Some system libraries below FFmpeg allocate in their start-up code and never free it; each
// time they are unloaded and loaded again that memory is lost and the leak checker of the
// sanitizer build reports it. Tests that load and unload the decoder many times call this once
// first, so only leaks of this program are reported.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include "playsdk/decode/zol_h264_sdk.h"

#include <set>
#include <string>
#include <vector>

namespace zolp_test {

#define ZOLP_TEST_STR2(x) #x
#define ZOLP_TEST_STR(x) ZOLP_TEST_STR2(x)
// The decoder libraries by the sonames the loader opens.
inline const std::vector<std::string>& decoder_sonames() {
    static const std::vector<std::string> names = {
        "libavutil.so." ZOLP_TEST_STR(ZOLP_AVUTIL_MAJOR),
        "libswscale.so." ZOLP_TEST_STR(ZOLP_SWSCALE_MAJOR),
        "libavcodec.so." ZOLP_TEST_STR(ZOLP_AVCODEC_MAJOR),
        "libavformat.so." ZOLP_TEST_STR(ZOLP_AVFORMAT_MAJOR)};
    return names;
}
#undef ZOLP_TEST_STR
#undef ZOLP_TEST_STR2

// Whether the process holds a library of that soname (without loading it).
inline bool process_holds(const std::string& soname) {
    void* h = dlopen(soname.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return false;
    dlclose(h);
    return true;
}

inline std::set<std::string> loaded_objects() {
    std::set<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
                static_cast<std::set<std::string>*>(data)->insert(info->dlpi_name);
            return 0;
        },
        &names);
    return names;
}

// The sonames a loaded library names as its dependencies (DT_NEEDED).
inline std::vector<std::string> needed_sonames(void* handle) {
    std::vector<std::string> names;
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_ld == nullptr)
        return names;
    const char* strtab = nullptr;
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d)
        if (d->d_tag == DT_STRTAB) strtab = reinterpret_cast<const char*>(d->d_un.d_ptr);
    if (strtab == nullptr) return names;
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d)
        if (d->d_tag == DT_NEEDED) names.emplace_back(strtab + d->d_un.d_val);
    return names;
}

inline std::string base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `directory` holds the decoder libraries named by `decoder_sonames`; every library they pull
// in that does not itself need one of them stays loaded. Returns how many were kept.
inline size_t pin_decoder_dependencies(const std::string& directory,
                                       const std::vector<std::string>& decoder_sonames) {
    std::set<std::string> before = loaded_objects();
    std::vector<void*> handles;
    for (const auto& name : decoder_sonames) {
        void* h = dlopen((directory + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h != nullptr) handles.push_back(h);
    }
    // Libraries loaded with the decoders, by file name, with what they need.
    std::vector<std::pair<std::string, std::vector<std::string>>> added;
    for (const auto& path : loaded_objects()) {
        if (before.count(path) != 0) continue;
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (h == nullptr) continue;
        added.emplace_back(path, needed_sonames(h));
        dlclose(h);
    }
    // Anything that needs a decoder library, directly or through another, would keep it.
    std::set<std::string> holds(decoder_sonames.begin(), decoder_sonames.end());
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [path, needed] : added) {
            if (holds.count(base_name(path)) != 0) continue;
            for (const auto& n : needed) {
                if (holds.count(n) != 0) {
                    holds.insert(base_name(path));
                    grew = true;
                    break;
                }
            }
        }
    }
    size_t kept = 0;
    for (const auto& entry : added) {
        if (holds.count(base_name(entry.first)) != 0) continue;
        // A second reference that is never given back.
        if (dlopen(entry.first.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr) ++kept;
    }
    for (void* h : handles) dlclose(h);
    return kept;
}

// Registered once per test program with the decoder directory. Notes whether the program links
// libavcodec itself (some builds link the file writer, which encodes with it): then unloading
// cannot be observed from outside, and tests check the loader's own handles only.
class DecoderLibsEnvironment : public ::testing::Environment {
public:
    explicit DecoderLibsEnvironment(std::string directory) : directory_(std::move(directory)) {}
    void SetUp() override {
        linked_in() = process_holds(decoder_sonames()[2]);
        pin_decoder_dependencies(directory_, decoder_sonames());
    }
    static bool& linked_in() {
        static bool value = false;
        return value;
    }

private:
    std::string directory_;
};

// True when libavcodec can be seen to unload in this process: the program does not link it, and
// no complete set has loaded yet (such a set stays mapped for the rest of the process).
inline bool unload_observable() {
    return !DecoderLibsEnvironment::linked_in() && !ZOL_H264_Sdk::IsSetPinned();
}

}  // namespace zolp_test
