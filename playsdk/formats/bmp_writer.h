// WriteBmpFile: one picture as an uncompressed BMP file (54-byte headers, then the pixels).
//
// The pixels are given as held in memory: bottom-up rows of (width * bit depth + 7) / 8 bytes
// with no gap between them. In the file every row is padded to a multiple of four bytes, as
// the format requires; for 24-bit pictures whose width is a multiple of four nothing changes.
// Called by the decoder-renderers' snapshots, on the caller's thread.
#pragma once

// 0 when the whole file was written. -1 when the arguments describe no picture, the path is
// refused (not a regular file, read-only), the file cannot be created, or a write fails; the
// path is then as it was. The picture is written beside the path and replaces it when whole.
int WriteBmpFile(const char* pszPath, const unsigned char* pBuf, int nWidth, int nHeight,
                 int nBitCount);
