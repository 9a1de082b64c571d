#pragma once
// A small XML writer for the electronic documents: elements in order, attributes in the order
// given, no white space between elements, the escapes the tax authority's readers expect.
#include <string>
#include <utility>
#include <vector>

namespace tiquel::einvoice {

// The UBL namespace names are fixed by the document format; every one shares this root. The
// URN is OASIS's registered name and must stay byte for byte as OASIS wrote it.
inline constexpr const char* kUblNamespaceRoot = "urn:oasis:names:specification:ubl:schema:xsd:";
inline std::string ublNamespace(const char* schema) { return std::string(kUblNamespaceRoot) + schema; }

class XmlWriter {
public:
    using Attributes = std::vector<std::pair<std::string, std::string>>;
    void open(const std::string& name, const Attributes& attributes = {});
    void close();
    // An element holding only text (escaped).
    void leaf(const std::string& name, const std::string& text, const Attributes& attributes = {});
    std::string document() const;  // the declaration, a line feed, the root and a line feed

    static std::string escapeText(const std::string& text);
    static std::string escapeAttribute(const std::string& text);

private:
    void start(const std::string& name, const Attributes& attributes);
    std::string out_;
    std::vector<std::string> open_;
};

}  // namespace tiquel::einvoice
