// A minimal host program: loading it loads the library, so its start-up and shutdown hooks run
// around main. Prints the synchronization flag before and after setting it.
#include <cstdio>

#include "ZOLPlaySDK.h"

int main() {
    bool before = ZOLP_GetSynchronization();
    ZOLP_Synchronization(true);
    bool after_true = ZOLP_GetSynchronization();
    ZOLP_Synchronization(false);
    bool after_false = ZOLP_GetSynchronization();
    std::printf("%d %d %d\n", before, after_true, after_false);
    return 0;
}
