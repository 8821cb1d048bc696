// Memory surfaces and the stretched-draw drawer: known pictures drawn, stretched, flipped,
// resized, read back and handed to the surface's callback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/video_out/video_out.h"

namespace {

using namespace zolp::video;

// The members follow the byte order of a BGR24 pixel, so colours are written blue first and {0, 0,
// 255} is red.
struct Bgr {
    uint8_t b, g, r;
};

// A bottom-up BGR24 picture: `rows_top_down` lists the rows as seen, top row first.
std::vector<uint8_t> bottom_up(const std::vector<std::vector<Bgr>>& rows_top_down) {
    std::vector<uint8_t> out;
    for (auto row = rows_top_down.rbegin(); row != rows_top_down.rend(); ++row) {
        for (const Bgr& p : *row) out.insert(out.end(), {p.b, p.g, p.r});
    }
    return out;
}

// The first call, without a buffer, asks for the size in bytes and the second fetches the pixels.
// The clamp matters for a value that is not a surface: its -1 would turn into a huge size_t.
std::vector<uint8_t> read(HWND s, int* w, int* h) {
    const int needed = read_memory_surface(s, nullptr, 0, w, h);
    std::vector<uint8_t> px(static_cast<size_t>(std::max(needed, 0)));
    EXPECT_EQ(read_memory_surface(s, px.data(), needed, w, h), needed);
    return px;
}

// Expects packed top-down rows, as a surface is read back. For x 7, y 3 and width 16 the pixel
// starts at byte (3 * 16 + 7) * 3 = 165. The position is not checked, so it must lie inside the
// picture.
Bgr at(const std::vector<uint8_t>& px, int width, int x, int y) {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {px[i], px[i + 1], px[i + 2]};
}

// The bytes are promoted to int before the subtraction, so a difference cannot wrap round. A
// tolerance of 0 asks for equality.
bool near(Bgr a, Bgr b, int tolerance) {
    return std::abs(a.b - b.b) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.r - b.r) <= tolerance;
}

const Bgr kRed{0, 0, 255}, kGreen{0, 255, 0}, kBlue{255, 0, 0}, kWhite{255, 255, 255};

TEST(MemorySurface, SameSizeDrawIsExactAndTopDown) {
    HWND s = create_memory_surface(3, 2);
    ASSERT_NE(s, nullptr);
    // {1, 2, 3} and {9, 8, 7} differ in all three channels, so a draw that swaps channels fails
    // here, and as no two pixels are alike, so does one that flips or mirrors the rows.
    const std::vector<std::vector<Bgr>> rows = {{kRed, kGreen, kBlue},
                                                {kWhite, {1, 2, 3}, {9, 8, 7}}};
    std::vector<uint8_t> pic = bottom_up(rows);
    auto d = open_drawer();
    ASSERT_TRUE(d->begin(s, 3, 2, 3, 2));
    ASSERT_TRUE(d->draw(pic.data(), 0, 0, 3, 2));
    int w = 0, h = 0;
    std::vector<uint8_t> px = read(s, &w, &h);
    ASSERT_EQ(w, 3);
    ASSERT_EQ(h, 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            const Bgr p = at(px, w, x, y);
            EXPECT_TRUE(near(p, rows[y][x], 0)) << x << "," << y;
        }
    }
    EXPECT_EQ(memory_surface_draw_count(s), 1);
    EXPECT_TRUE(destroy_memory_surface(s));
}

// A 2x2 picture stretched to the whole client area: each quarter shows its source pixel, the
// top row of the picture at the top.
TEST(MemorySurface, StretchesATwoByTwoPictureToTheClientArea) {
    const std::vector<std::vector<Bgr>> rows = {{kRed, kGreen}, {kBlue, kWhite}};
    std::vector<uint8_t> pic = bottom_up(rows);
    // One square size, one wide one, and one whose odd sides do not divide evenly between two
    // source pixels.
    const std::pair<int, int> sizes[] = {{64, 64}, {100, 40}, {7, 5}};
    for (auto [cw, ch] : sizes) {
        HWND s = create_memory_surface(cw, ch);
        ASSERT_NE(s, nullptr);
        Rect rc;
        ASSERT_TRUE(get_client_rect(s, &rc));
        EXPECT_EQ(rc, (Rect{0, 0, cw, ch}));
        auto d = open_drawer();
        ASSERT_TRUE(d->begin(s, rc.width(), rc.height(), 2, 2));
        ASSERT_TRUE(d->draw(pic.data(), 0, 0, rc.width(), rc.height()));
        int w = 0, h = 0;
        std::vector<uint8_t> px = read(s, &w, &h);
        // The corners are sampled because they lie farthest from the other source pixels; the
        // tolerance of 12 leaves room for a stretch that blends neighbours.
        const int xs[2] = {0, cw - 1}, ys[2] = {0, ch - 1};
        for (int qy = 0; qy < 2; ++qy) {
            for (int qx = 0; qx < 2; ++qx) {
                EXPECT_TRUE(near(at(px, w, xs[qx], ys[qy]), rows[qy][qx], 12))
                    << cw << "x" << ch << " quarter " << qx << "," << qy;
            }
        }
        destroy_memory_surface(s);
    }
}

TEST(MemorySurface, ResizeBlanksAndTheNextDrawFillsTheNewSize) {
    HWND s = create_memory_surface(8, 8);
    std::vector<uint8_t> pic = bottom_up({{kGreen, kGreen}, {kGreen, kGreen}});
    auto d = open_drawer();
    ASSERT_TRUE(d->begin(s, 8, 8, 2, 2));
    ASSERT_TRUE(d->draw(pic.data(), 0, 0, 8, 8));
    // The drawer is not told of the new size. It stays begun for 8x8, which the next draw relies
    // on.
    ASSERT_TRUE(resize_memory_surface(s, 16, 4));
    int w = 0, h = 0;
    std::vector<uint8_t> px = read(s, &w, &h);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 4);
    EXPECT_TRUE(near(at(px, w, 15, 3), {0, 0, 0}, 0));
    // A draw at the old size after the resize is clipped to the surface, never past it.
    ASSERT_TRUE(d->draw(pic.data(), 0, 0, 8, 8));
    px = read(s, &w, &h);
    // Of the 8x8 draw only columns 0 to 7 and rows 0 to 3 fit on the 16x4 surface, so column 7 is
    // the last green one and column 8 keeps the black of the resize.
    EXPECT_TRUE(near(at(px, w, 7, 3), kGreen, 0));
    EXPECT_TRUE(near(at(px, w, 8, 3), {0, 0, 0}, 0));
    // Begun again with the new client size, the picture fills it.
    Rect rc;
    ASSERT_TRUE(get_client_rect(s, &rc));
    ASSERT_TRUE(d->begin(s, rc.width(), rc.height(), 2, 2));
    ASSERT_TRUE(d->draw(pic.data(), 0, 0, rc.width(), rc.height()));
    px = read(s, &w, &h);
    EXPECT_TRUE(near(at(px, w, 15, 3), kGreen, 0));
    // The clipped draw counts as well, and the resize did not set the count back.
    EXPECT_EQ(memory_surface_draw_count(s), 3);
    destroy_memory_surface(s);
}

struct Seen {
    HWND surface = nullptr;
    int calls = 0, width = 0, height = 0;
    Bgr first{};
    // Starts at the value the count function returns for a failure, so a count taken inside the
    // callback can be told from none.
    long count_inside = -1;
};

void on_picture(HWND surface, const unsigned char* bgr, int width, int height, void* user) {
    Seen* seen = static_cast<Seen*>(user);
    seen->surface = surface;
    ++seen->calls;
    seen->width = width;
    seen->height = height;
    seen->first = {bgr[0], bgr[1], bgr[2]};
    seen->count_inside = memory_surface_draw_count(surface);  // the surface may be used here
}

// The surface is given a bare pointer to `seen`, so `seen` has to live until the callback is
// removed or the surface destroyed; here both happen before it goes out of scope.
TEST(MemorySurface, CallbackGetsEveryDrawnPictureUntilRemovedOrDestroyed) {
    HWND s = create_memory_surface(4, 4);
    Seen seen;
    ASSERT_TRUE(set_memory_surface_callback(s, on_picture, &seen));
    std::vector<uint8_t> pic = bottom_up({{kBlue, kBlue}, {kBlue, kBlue}});
    auto d = open_drawer();
    ASSERT_TRUE(d->begin(s, 4, 4, 2, 2));
    ASSERT_TRUE(d->draw(pic.data(), 0, 0, 4, 4));
    ASSERT_TRUE(d->draw(pic.data(), 0, 0, 4, 4));
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.surface, s);
    EXPECT_EQ(seen.width, 4);
    EXPECT_EQ(seen.height, 4);
    EXPECT_TRUE(near(seen.first, kBlue, 0));
    // Taken during the second draw: the count already includes a picture when its callback runs.
    EXPECT_EQ(seen.count_inside, 2);
    ASSERT_TRUE(set_memory_surface_callback(s, nullptr, nullptr));
    d->draw(pic.data(), 0, 0, 4, 4);
    EXPECT_EQ(seen.calls, 2);
    // Set again before the surface is destroyed, so that the unchanged call count below cannot be
    // explained by a missing callback.
    ASSERT_TRUE(set_memory_surface_callback(s, on_picture, &seen));
    ASSERT_TRUE(destroy_memory_surface(s));
    // The drawer still holds the destroyed surface: it draws nothing and calls no one.
    EXPECT_FALSE(d->draw(pic.data(), 0, 0, 4, 4));
    EXPECT_EQ(seen.calls, 2);
}

TEST(MemorySurface, ValuesThatAreNotSurfacesAreRefused) {
    HWND gone = create_memory_surface(2, 2);
    ASSERT_TRUE(destroy_memory_surface(gone));
    // A null handle, one that was valid until destroyed, and a number that never came from
    // create_memory_surface. The shift by 33 needs a 64-bit uintptr_t.
    const HWND values[] = {nullptr, gone, reinterpret_cast<HWND>(uintptr_t{0x5A4F} << 33)};
    unsigned char buf[12];
    int w = 7, h = 7;
    for (HWND v : values) {
        EXPECT_FALSE(is_memory_surface(v));
        EXPECT_FALSE(destroy_memory_surface(v));
        EXPECT_FALSE(resize_memory_surface(v, 4, 4));
        EXPECT_EQ(read_memory_surface(v, buf, sizeof(buf), &w, &h), -1);
        // The null user pointer does no harm only because the callback is refused; on_picture
        // would write through it.
        EXPECT_FALSE(set_memory_surface_callback(v, on_picture, nullptr));
        EXPECT_EQ(memory_surface_draw_count(v), -1);
        // Filled with other numbers first, so that equality with an empty Rect shows the failed
        // call cleared it.
        Rect rc{1, 2, 3, 4};
        EXPECT_FALSE(get_client_rect(v, &rc));
        EXPECT_EQ(rc, Rect{});
    }
    // One side out of range is enough for a refusal: zero, negative, or 16385.
    const std::pair<int, int> bad_sizes[] = {{0, 4}, {4, 0}, {-1, 4}, {16385, 1}, {1, 16385}};
    for (auto [bw, bh] : bad_sizes) EXPECT_EQ(create_memory_surface(bw, bh), nullptr);
    HWND s = create_memory_surface(2, 2);
    // The refused resize leaves the surface at 2x2, which is why 2 * 2 * 3 = 12 bytes are asked
    // for below.
    EXPECT_FALSE(resize_memory_surface(s, 0, 2));
    // A buffer too small is left alone and the size needed is returned.
    unsigned char small[5] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(read_memory_surface(s, small, sizeof(small), nullptr, nullptr), 12);
    EXPECT_EQ(small[0], 0xAA);
    destroy_memory_surface(s);
}

TEST(Drawer, NothingBegunOrBadInputDrawsNothing) {
    HWND s = create_memory_surface(4, 4);
    // Large enough for a full 4x4 picture, so each refusal below comes from the arguments or the
    // drawer's state and not from the pixels.
    std::vector<uint8_t> pic(4 * 4 * 3, 200);
    auto d = open_drawer();
    EXPECT_FALSE(d->draw(pic.data(), 0, 0, 4, 4));  // not begun
    EXPECT_FALSE(d->begin(s, 4, 4, 0, 4));
    EXPECT_FALSE(d->begin(s, 4, 4, 4, -1));
    EXPECT_FALSE(d->begin(nullptr, 4, 4, 4, 4));
    ASSERT_TRUE(d->begin(s, 4, 4, 4, 4));
    EXPECT_FALSE(d->draw(nullptr, 0, 0, 4, 4));
    EXPECT_FALSE(d->draw(pic.data(), 0, 0, 0, 4));
    // After end() the drawer is back to refusing draws, even one with the arguments of a good
    // draw.
    d->end();
    EXPECT_FALSE(d->draw(pic.data(), 0, 0, 4, 4));
    // Neither the refused draws nor the one begin that succeeded added to the count.
    EXPECT_EQ(memory_surface_draw_count(s), 0);
    destroy_memory_surface(s);
}

}  // namespace
