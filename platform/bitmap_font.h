// A tiny 5x7 bitmap font, enough to write frame numbers and times into pictures: the writer's
// synthetic pictures, the contact sheet's labels and the route picture's. Pure functions, any
// thread.
#pragma once

#include <string>

namespace zolp {

// Glyphs are 6 pixels apart (times `scale`), 7 high.
constexpr int kFontAdvance = 6;
constexpr int kFontHeight = 7;

// Draws `text` (digits, ':', '-', '/', '#', '(', ')', '.', ' ' and the letters of the route
// picture's labels, "speed (max 12.5)" and "3 min") into an 8-bit plane, `scale` pixels per
// font pixel, clipped to the plane; other characters are left blank.
void draw_text(unsigned char* plane, int stride, int width, int height, int x, int y, int scale,
               const std::string& text, unsigned char value);

}  // namespace zolp
