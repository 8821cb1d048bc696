/*
 * Builds an XML document in a libxml2 memory buffer, driven call by call. The constructor opens
 * the document, the element calls append to it and return the writer for chaining, and Finish
 * closes it, frees the writer and copies the buffer out. A shared failure flag is raised by the
 * first negative libxml2 result. From then on nothing more is written and Finish returns an empty
 * string, so a chain needs no checks between its calls.
 */
#include "playsdk/export/xml_writer.h"

#include <libxml/parser.h>
#include <libxml/xmlwriter.h>

#include <mutex>

#include "playsdk/export/export_text.h"

namespace zolp::exporter {

namespace {

// Only a cast: the bytes are neither copied nor converted, so they must already be UTF-8.
const xmlChar* xml(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}

// libxml2 sets up its shared tables once per process before writers may run on several threads;
// they stay until the process ends (cleaning them up would pull them from other users).
void init_libxml2() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

struct BufferFree {
    void operator()(xmlBufferPtr b) const { xmlBufferFree(b); }
};
struct WriterFree {
    void operator()(xmlTextWriterPtr w) const { xmlFreeTextWriter(w); }
};

}  // namespace

struct XmlTextWriter::State {
    std::unique_ptr<xmlBuffer, BufferFree> buffer;
    std::unique_ptr<xmlTextWriter, WriterFree> writer;  // freed before the buffer it fills
    bool failed = false;

    // Zero is a normal result, and the flag never goes back to false: a later success cannot hide
    // a gap in the document.
    void Check(int rc) { failed = failed || rc < 0; }
};

XmlTextWriter::XmlTextWriter() : m_state(new State) {
    init_libxml2();
    m_state->buffer.reset(xmlBufferCreate());
    // Without a buffer the writer stays null too, so the one test below catches both failures.
    if (m_state->buffer) m_state->writer.reset(xmlNewTextWriterMemory(m_state->buffer.get(), 0));
    if (!m_state->writer) {
        m_state->failed = true;
        return;
    }
    m_state->Check(xmlTextWriterSetQuoteChar(m_state->writer.get(), '"'));
    m_state->Check(xmlTextWriterStartDocument(m_state->writer.get(), "1.0", "UTF-8", nullptr));
}

// Defined here because deleting State needs its full type, which the header only declares.
XmlTextWriter::~XmlTextWriter() = default;

// Names go to libxml2 unconverted, unlike texts and attribute values.
XmlTextWriter& XmlTextWriter::Start(const char* name) {
    if (!m_state->failed)
        m_state->Check(xmlTextWriterStartElement(m_state->writer.get(), xml(name)));
    return *this;
}

XmlTextWriter& XmlTextWriter::Attribute(const char* name, const std::string& value) {
    if (!m_state->failed)
        m_state->Check(xmlTextWriterWriteAttribute(m_state->writer.get(), xml(name),
                                                   xml(xml_chars(to_utf8(value)).c_str())));
    return *this;
}

XmlTextWriter& XmlTextWriter::End() {
    if (!m_state->failed) m_state->Check(xmlTextWriterEndElement(m_state->writer.get()));
    return *this;
}

XmlTextWriter& XmlTextWriter::Text(const std::string& text) {
    const std::string clean = xml_chars(to_utf8(text));
    // Empty text leaves the start tag open: Start("a").Text("").End() still gives `<a/>`.
    if (!m_state->failed && !clean.empty())
        m_state->Check(xmlTextWriterWriteString(m_state->writer.get(), xml(clean.c_str())));
    return *this;
}

// Written as content, so it closes an open start tag; attributes must come before it.
XmlTextWriter& XmlTextWriter::Layout(const char* whitespace) {
    if (!m_state->failed)
        m_state->Check(xmlTextWriterWriteString(m_state->writer.get(), xml(whitespace)));
    return *this;
}

XmlTextWriter& XmlTextWriter::Element(const char* name, const std::string& text) {
    Start(name).Text(text);
    // `<name></name>` also when empty, as an element of text content reads.
    if (!m_state->failed) m_state->Check(xmlTextWriterFullEndElement(m_state->writer.get()));
    return *this;
}

// Must be the last call, since the writer is gone afterwards.
std::string XmlTextWriter::Finish() {
    if (!m_state->failed) m_state->Check(xmlTextWriterEndDocument(m_state->writer.get()));
    // Freeing the writer flushes what it holds into the buffer.
    m_state->writer.reset();
    if (m_state->failed || !m_state->buffer) return "";
    const xmlChar* content = xmlBufferContent(m_state->buffer.get());
    const int length = xmlBufferLength(m_state->buffer.get());
    if (content == nullptr || length <= 0) return "";
    return std::string(reinterpret_cast<const char*>(content), static_cast<size_t>(length));
}

}  // namespace zolp::exporter
