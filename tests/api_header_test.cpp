// The public header in a host's company: after X11's Xmd.h (its own BOOL and BYTE), with the
// version macros matching the library that is loaded.
#include <X11/Xmd.h>

#include "ZOLPlaySDK.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

// Xmd.h's types are kept; the calls are declared with the library's own.
static_assert(std::is_same<BOOL, CARD8>::value, "Xmd.h's BOOL must stay");
static_assert(std::is_same<BYTE, CARD8>::value, "Xmd.h's BYTE must stay");
static_assert(std::is_same<ZOLP_BOOL, int>::value, "the calls answer int");
static_assert(std::is_same<HWND, void*>::value, "HWND is still defined");
static_assert(std::is_same<decltype(ZOLP_DestroyMemorySurface(nullptr)), ZOLP_BOOL>::value,
              "declarations use the library's BOOL");

TEST(PublicHeader, VersionMacrosMatchTheLoadedLibrary) {
    std::string macros = std::to_string(ZOLP_VERSION_MAJOR) + "." +
                         std::to_string(ZOLP_VERSION_MINOR) + "." +
                         std::to_string(ZOLP_VERSION_PATCH);
    EXPECT_EQ(macros, ZOLP_GetLibraryVersion());
}

TEST(PublicHeader, CallsAnswerIntoAnXmdBool) {
    // A host storing a result in X11's BOOL gets the same truth value.
    BOOL destroyed = ZOLP_DestroyMemorySurface(nullptr);
    EXPECT_EQ(destroyed, 0);
    HWND surface = ZOLP_CreateMemorySurface(4, 4);
    ASSERT_NE(surface, nullptr);
    destroyed = ZOLP_DestroyMemorySurface(surface);
    EXPECT_EQ(destroyed, 1);
}
