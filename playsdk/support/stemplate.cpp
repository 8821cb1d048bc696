/*
 * Gives each audio and picture record its own heap copy of the caller's bytes, freed with the
 * record, and writes the queue's failure trace line.
 */
#include "playsdk/support/stemplate.h"

#include <string>

namespace {

// A zero or negative length still allocates one byte, so the result is never null and delete[]
// applies to it in either destructor.
unsigned char* copy_bytes(const void* src, int len) {
    size_t n = len > 0 ? static_cast<size_t>(len) : 0;
    auto* buf = new unsigned char[n > 0 ? n : 1];
    if (n > 0 && src != nullptr) std::memcpy(buf, src, n);
    return buf;
}

}  // namespace

tag_Data_ADPCM::tag_Data_ADPCM(const void* src, int len, int rate, int type)
    : pBuf(copy_bytes(src, len)), nLen(len), nRate(rate), nType(type) {}

tag_Data_ADPCM::~tag_Data_ADPCM() {
    delete[] pBuf;
    pBuf = nullptr;
}

tag_Data_RGB::tag_Data_RGB(const void* src, int len, int width, int height)
    : pBuf(copy_bytes(src, len)), nWidth(width), nHeight(height) {}

tag_Data_RGB::~tag_Data_RGB() {
    delete[] pBuf;
    pBuf = nullptr;
}

namespace zolp {

void queue_trace(const char* operation) {
    std::string line(43, '@');
    line += ' ';
    line += operation;
    line += ' ';
    line.append(43, '@');
    line += "\r\n";
    debug_output(line.c_str());
}

}  // namespace zolp
