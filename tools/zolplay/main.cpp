// zolplay: the viewer and command-line tool of the library.
#include <cstdio>
#include <cstring>

#include "ZOLPlaySDK.h"

namespace {

int usage() {
    std::printf(
        "usage: zolplay version\n"
        "\n"
        "  version   print the library's version\n"
        "\n"
        "Set ZOLP_DEBUG=1 to see the library's trace lines on standard error.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)
        return usage();
    if (std::strcmp(argv[1], "version") == 0) {
        std::printf("ZOLPlaySDK %s\n", ZOLP_GetLibraryVersion());
        return 0;
    }
    std::fprintf(stderr, "zolplay: unknown command '%s'\n", argv[1]);
    return usage();
}
