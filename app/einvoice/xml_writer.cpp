#include "einvoice/xml_writer.hpp"

namespace tiquel::einvoice {

std::string XmlWriter::escapeText(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\r': out += "&#xD;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string XmlWriter::escapeAttribute(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

void XmlWriter::start(const std::string& name, const Attributes& attributes) {
    out_ += "<" + name;
    for (const auto& [k, v] : attributes) out_ += " " + k + "=\"" + escapeAttribute(v) + "\"";
}

void XmlWriter::open(const std::string& name, const Attributes& attributes) {
    start(name, attributes);
    out_ += ">";
    open_.push_back(name);
}

void XmlWriter::close() {
    out_ += "</" + open_.back() + ">";
    open_.pop_back();
}

void XmlWriter::leaf(const std::string& name, const std::string& text, const Attributes& attributes) {
    start(name, attributes);
    if (text.empty()) {
        out_ += "/>";
        return;
    }
    out_ += ">" + escapeText(text) + "</" + name + ">";
}

std::string XmlWriter::document() const { return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + out_ + "\n"; }

}  // namespace tiquel::einvoice
