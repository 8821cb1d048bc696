// A host program that ends with its handles still open: a recording and a block file, both
// playing into memory surfaces, and a block file that never played. The library's shutdown
// hook then runs while the players and their threads are still there.
// Usage: zolp_open_handles_host RECORDING BLOCK_FILE
#include <unistd.h>

#include <cstdio>

#include "ZOLPlaySDK.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    long recording = ZOLP_OpenFile(argv[1], nullptr, nullptr);
    long block = 0, idle_block = 0;
    if (recording == 0 || ZOLP_OpenBlockFile(argv[2], block, 0, nullptr, nullptr) != 1 ||
        block == 0 || ZOLP_OpenBlockFile(argv[2], idle_block, 0, nullptr, nullptr) != 1 ||
        idle_block == 0)
        return 3;
    ZOLP_HWND a = ZOLP_CreateMemorySurface(64, 48);
    ZOLP_HWND b = ZOLP_CreateMemorySurface(64, 48);
    if (ZOLP_Play(recording, a) != 1 || ZOLP_Play(block, b) != 1) return 4;
    usleep(300 * 1000);  // pictures and sound are on their way
    std::printf("open\n");
    return 0;  // nothing closed, no surface destroyed
}
