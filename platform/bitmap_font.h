// A tiny 5x7 bitmap font, enough to write frame numbers and times into pictures: the writer's
// synthetic pictures and the contact sheet's labels. Pure functions, any thread.
#pragma once

#include <string>

namespace zolp {

// Glyphs are 6 pixels apart (times `scale`), 7 high.
constexpr int kFontAdvance = 6;
constexpr int kFontHeight = 7;

// Draws `text` (digits, ':', '-', '/', '#', ' ') into an 8-bit plane, `scale` pixels per font
// pixel, clipped to the plane.
void draw_text(unsigned char* plane, int stride, int width, int height, int x, int y, int scale,
               const std::string& text, unsigned char value);

}  // namespace zolp
