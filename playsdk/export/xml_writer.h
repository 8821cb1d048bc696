// XmlTextWriter: the XML documents of the exports (GPX, KML, the SVG route) written through
// libxml2's text writer into memory, which escapes what it writes. Texts given to Text() and
// Attribute() may be any bytes: they are made UTF-8 first (export_text.h). The writer does not
// indent; the layout (line breaks, indentation) is written with Layout() where the document
// wants it. One thread uses a writer.
#pragma once

#include <memory>
#include <string>

namespace zolp::exporter {

class XmlTextWriter {
public:
    // Begins the document with `<?xml version="1.0" encoding="UTF-8"?>` and a line break.
    XmlTextWriter();
    ~XmlTextWriter();
    XmlTextWriter(const XmlTextWriter&) = delete;
    XmlTextWriter& operator=(const XmlTextWriter&) = delete;

    // An element's start tag (closed by its first content or by End), its attributes (before
    // any content), and its end: `<a/>` when it has no content.
    XmlTextWriter& Start(const char* name);
    XmlTextWriter& Attribute(const char* name, const std::string& value);
    XmlTextWriter& End();
    // Text content, escaped.
    XmlTextWriter& Text(const std::string& text);
    // Whitespace between elements, as given.
    XmlTextWriter& Layout(const char* whitespace);
    // `<name>text</name>` (`<name></name>` for no text).
    XmlTextWriter& Element(const char* name, const std::string& text);

    // Ends every open element and the document (with a line break) and returns it; "" when
    // libxml2 failed on the way (out of memory).
    std::string Finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace zolp::exporter
