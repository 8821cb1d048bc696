#include "playsdk/export/export_text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace zolp::exporter {

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The length of the valid UTF-8 sequence at s[at], or 0 when none starts there (overlong
// forms, surrogates and values past U+10FFFF are broken too).
size_t utf8_sequence(const std::string& s, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = byte(at);
    if (c < 0x80) return 1;
    size_t n = 0;
    uint32_t value = 0, least = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, value = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, value = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, value = c & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (at + n > s.size()) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        value = value << 6 | (byte(at + i) & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return n;
}

// `bytes` read as UTF-8, a U+FFFD for each byte that starts no valid sequence.
std::string decode_utf8(const std::string& bytes, int* broken) {
    std::string out;
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = utf8_sequence(bytes, at);
        if (n == 0) {
            out += kReplacement;
            ++*broken;
            ++at;
        } else {
            out.append(bytes, at, n);
            at += n;
        }
    }
    return out;
}

// `bytes` read as GBK, a U+FFFD for each byte where no character can be read; false when the
// converter is missing.
bool decode_gbk(const std::string& bytes, std::string* out, int* broken) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out->clear();
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    char buffer[256];
    while (in_left > 0) {
        char* o = buffer;
        size_t o_left = sizeof(buffer);
        const size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
        out->append(buffer, static_cast<size_t>(o - buffer));
        if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // EILSEQ (no character) or EINVAL (cut off at the end): one byte is replaced.
        *out += kReplacement;
        ++*broken;
        ++in;
        --in_left;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return true;
}

}  // namespace

std::string to_utf8(const std::string& bytes) {
    int utf8_broken = 0;
    std::string as_utf8 = decode_utf8(bytes, &utf8_broken);
    if (utf8_broken == 0) return bytes;
    std::string as_gbk;
    int gbk_broken = 0;
    if (decode_gbk(bytes, &as_gbk, &gbk_broken) && gbk_broken < utf8_broken) return as_gbk;
    return as_utf8;
}

std::string xml_chars(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t at = 0; at < utf8.size(); ++at) {
        const unsigned char c = static_cast<unsigned char>(utf8[at]);
        if (c < 0x20 || c == 0x7F) continue;
        // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
        if (c == 0xEF && at + 2 < utf8.size() && static_cast<unsigned char>(utf8[at + 1]) == 0xBF &&
            (static_cast<unsigned char>(utf8[at + 2]) & 0xFE) == 0xBE) {
            at += 2;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

}  // namespace zolp::exporter
