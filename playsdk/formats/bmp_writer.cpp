/*
 * Checks a picture's arguments, works out its row sizes, then sends headers and pixel rows to an
 * output file that takes the path's place at the commit. One flag carries success through the
 * steps: each runs only while those before it succeeded, so the first failure skips the rest and
 * ends in a debug message and -1. Arguments that fail the checks return -1 before a file is
 * opened, without a message.
 */
#include "playsdk/formats/bmp_writer.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/le_bytes.h"
#include "platform/output_file.h"

namespace {

constexpr int kHeadersSize = 54;
constexpr int kPelsPerMeter = 100;

bool ValidBitCount(int bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

}  // namespace

int WriteBmpFile(const char* pszPath, const unsigned char* pBuf, int nWidth, int nHeight,
                 int nBitCount) {
    if (pszPath == nullptr || pszPath[0] == '\0' || pBuf == nullptr || nWidth <= 0 ||
        nHeight <= 0 || !ValidBitCount(nBitCount))
        return -1;
    const uint64_t row = (static_cast<uint64_t>(nWidth) * nBitCount + 7) / 8;
    // Rounded up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, so row is 15 and padded
    // is 16.
    const uint64_t padded = (static_cast<uint64_t>(nWidth) * nBitCount + 31) / 32 * 4;
    const uint64_t image = padded * static_cast<uint64_t>(nHeight);
    if (image + kHeadersSize > 0xFFFFFFFFu) return -1;  // the size fields are 32-bit

    unsigned char head[kHeadersSize] = {0};
    head[0] = 'B';
    head[1] = 'M';
    zolp::wr_u32(head + 2, static_cast<uint32_t>(image + kHeadersSize));
    zolp::wr_u32(head + 10, kHeadersSize);
    zolp::wr_u32(head + 14, 40);
    zolp::wr_u32(head + 18, static_cast<uint32_t>(nWidth));
    // A positive height tells BMP readers that the bottom row comes first, which is the buffer's
    // order.
    zolp::wr_u32(head + 22, static_cast<uint32_t>(nHeight));
    zolp::wr_u16(head + 26, 1);
    zolp::wr_u16(head + 28, static_cast<uint16_t>(nBitCount));
    // compression 0, image size 0 (allowed for uncompressed pictures)
    zolp::wr_u32(head + 38, kPelsPerMeter);
    zolp::wr_u32(head + 42, kPelsPerMeter);

    // Written beside the path and renamed over it when whole: a failed write leaves the path
    // as it was, and a path that is not a regular file is refused.
    zolp::OutputFile file;
    std::string error;
    bool ok = file.Open(pszPath, {}, &error);
    if (ok) ok = file.Write(head, sizeof(head));
    // Without padding the buffer already has the file's layout and goes out in one write.
    if (ok && padded == row) {
        ok = file.Write(pBuf, image);
    } else if (ok) {
        // The copies touch only the first row bytes, so the padding stays zero in every line.
        std::vector<unsigned char> line(padded, 0);
        for (int y = 0; ok && y < nHeight; ++y) {
            std::copy(pBuf + y * row, pBuf + (y + 1) * row, line.begin());
            ok = file.Write(line.data(), padded);
        }
    }
    if (ok) ok = file.Commit(&error);
    if (!ok) {
        zolp::debug_printf("snapshot: %s not written: %s\r\n", pszPath,
                           error.empty() ? "a write failed" : error.c_str());
        return -1;
    }
    return 0;
}
