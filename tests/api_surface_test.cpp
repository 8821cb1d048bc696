// The exported memory-surface calls, through the shared library.
#include <gtest/gtest.h>

#include <vector>

#include "ZOLPlaySDK.h"

namespace {

// Takes one surface through its life: created, read, resized, given a callback and destroyed. The
// same calls are then repeated on handles that name no surface, where each must return its failure
// value.
TEST(ApiSurface, LifecycleThroughTheExportedCalls) {
    HWND s = ZOLP_CreateMemorySurface(4, 3);
    ASSERT_NE(s, nullptr);
    int w = 0, h = 0;
    // A null buffer of size 0 asks for the byte count alone: 4 x 3 pixels x 3 bytes = 36.
    EXPECT_EQ(ZOLP_ReadMemorySurface(s, nullptr, 0, &w, &h), 36);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 3);
    std::vector<unsigned char> px(36, 0xAA);
    EXPECT_EQ(ZOLP_ReadMemorySurface(s, px.data(), 36, nullptr, nullptr), 36);
    EXPECT_EQ(px, std::vector<unsigned char>(36, 0));  // black until the first picture
    EXPECT_EQ(ZOLP_GetMemorySurfaceDrawCount(s), 0);
    EXPECT_EQ(ZOLP_ResizeMemorySurface(s, 2, 2), TRUE);
    // 2 x 2 x 3 = 12 shows that rows are not padded; rows rounded up to four bytes would need 16.
    EXPECT_EQ(ZOLP_ReadMemorySurface(s, nullptr, 0, &w, &h), 12);
    auto cb = [](HWND, const unsigned char*, int, int, void*) {};
    EXPECT_EQ(ZOLP_SetMemorySurfaceCallBack(s, cb, nullptr), TRUE);
    EXPECT_EQ(ZOLP_DestroyMemorySurface(s), TRUE);

    // Gone, null or made up: refused, never followed.
    const HWND values[] = {s, nullptr, reinterpret_cast<HWND>(0x1234)};
    for (HWND v : values) {
        EXPECT_EQ(ZOLP_DestroyMemorySurface(v), FALSE);
        EXPECT_EQ(ZOLP_ResizeMemorySurface(v, 2, 2), FALSE);
        EXPECT_EQ(ZOLP_ReadMemorySurface(v, px.data(), 36, &w, &h), -1);
        EXPECT_EQ(ZOLP_SetMemorySurfaceCallBack(v, cb, nullptr), FALSE);
        EXPECT_EQ(ZOLP_GetMemorySurfaceDrawCount(v), -1);
    }
    EXPECT_EQ(ZOLP_CreateMemorySurface(0, 10), nullptr);
}

}  // namespace
