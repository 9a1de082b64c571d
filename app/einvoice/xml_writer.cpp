/*
 * Builds an XML text by appending to one string, with a stack of the open element names so that
 * each close writes the right end tag. Values are escaped on the way in; element and attribute
 * names go out as given, with the attributes in the caller's order.
 */
#include "einvoice/xml_writer.hpp"

namespace tiquel::einvoice {

namespace {

// Text escapes &, <, > and carriage return; an attribute value also the double quote.
std::string escaped(const std::string& text, bool attribute) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += attribute ? "&quot;" : "\""; break;
            case '\r': out += attribute ? "\r" : "&#xD;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string XmlWriter::escapeText(const std::string& text) { return escaped(text, false); }
std::string XmlWriter::escapeAttribute(const std::string& text) { return escaped(text, true); }

void XmlWriter::start(const std::string& name, const Attributes& attributes) {
    out_ += "<" + name;
    for (const auto& [k, v] : attributes) out_ += " " + k + "=\"" + escapeAttribute(v) + "\"";
}

void XmlWriter::open(const std::string& name, const Attributes& attributes) {
    start(name, attributes);
    out_ += ">";
    open_.push_back(name);
}

// Needs an element still open: the stack must not be empty here.
void XmlWriter::close() {
    out_ += "</" + open_.back() + ">";
    open_.pop_back();
}

// Does not touch the stack, so no close() follows it. Empty text gives "<a/>", and "x&y" gives
// "<a>x&amp;y</a>".
void XmlWriter::leaf(const std::string& name, const std::string& text, const Attributes& attributes) {
    start(name, attributes);
    if (text.empty()) {
        out_ += "/>";
        return;
    }
    out_ += ">" + escapeText(text) + "</" + name + ">";
}

// Does not end elements still open, so each open() needs its close() before this.
std::string XmlWriter::document() const { return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + out_ + "\n"; }

}  // namespace tiquel::einvoice
