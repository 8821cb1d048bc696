// Text that the exports write into their files: names of the files read and the recorder's own
// texts, which are not always UTF-8. Recorders on Chinese Windows name their files in GBK (code
// page 936); the formats written (XML, JSON) take UTF-8 only. Pure functions, any thread.
#pragma once

#include <string>

namespace zolp::exporter {

// `bytes` as UTF-8: text that is valid UTF-8 stays as it is; other text is read as GBK and
// converted once; bytes that are neither (a broken sequence in both readings) become U+FFFD.
// Where the text is neither wholly UTF-8 nor wholly GBK, the reading with fewer broken bytes is
// taken (UTF-8 on a tie).
std::string to_utf8(const std::string& bytes);

// UTF-8 text (from to_utf8) without the characters XML 1.0 does not allow in a document: the
// control characters below U+0020 (tab and line breaks too, as a name holds none), DEL, and
// U+FFFE and U+FFFF.
std::string xml_chars(const std::string& utf8);

}  // namespace zolp::exporter
