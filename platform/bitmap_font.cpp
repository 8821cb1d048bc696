/*
 * Draws text into an 8-bit plane by looking up each character's seven row patterns and filling a
 * square of `scale` by `scale` pixels for each set bit. Unset bits leave the plane as it was, so
 * text lies over the existing picture. There is no shared mutable state; the glyph table is
 * constant.
 */
#include "platform/bitmap_font.h"

namespace zolp {

namespace {

struct Glyph {
    char c;
    unsigned char rows[7];  // 5 bits per row, bit 4 leftmost
};

constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
};

const unsigned char* glyph_rows(char c) {
    for (const Glyph& g : kGlyphs)
        if (g.c == c) return g.rows;
    return nullptr;  // blank
}

}  // namespace

void draw_text(unsigned char* plane, int stride, int width, int height, int x, int y, int scale,
               const std::string& text, unsigned char value) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char* rows = glyph_rows(text[i]);
        if (rows == nullptr) continue;
        // The position comes from the index, so a character without a glyph still takes up its
        // cell. With x = 10 and scale 2, the third character starts at 10 + 2 * 12 = 34.
        int gx = x + static_cast<int>(i) * 6 * scale;
        for (int r = 0; r < 7; ++r) {
            for (int c = 0; c < 5; ++c) {
                if (((rows[r] >> (4 - c)) & 1) == 0) continue;
                for (int dy = 0; dy < scale; ++dy) {
                    int py = y + r * scale + dy;
                    // Clipping is done per pixel, so text partly outside the plane, even at
                    // negative positions, keeps its visible part.
                    if (py < 0 || py >= height) continue;
                    for (int dx = 0; dx < scale; ++dx) {
                        int px = gx + c * scale + dx;
                        if (px >= 0 && px < width) plane[py * stride + px] = value;
                    }
                }
            }
        }
    }
}

}  // namespace zolp
