#pragma once
// Reading and signing the XML that travels to and from SUNAT with libxml2 and xmlsec: a parsed
// document, the texts XPath finds (by local names, so that prefixes do not matter), the
// enveloped signature checked against the certificate it carries, or made with a key.
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _xmlDoc;
struct _xmlSecKey;

namespace tiquel::cloud::xml {

// A private key and its certificate (PEM), read once for many signatures.
class SigningKey {
public:
    SigningKey(const std::string& key_pem, const std::string& cert_pem);
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

private:
    friend class Document;
    _xmlSecKey* key_;
};

class Document {
public:
    // Nothing for text that is not well-formed XML (no network, no entities from outside).
    static std::optional<Document> parse(const std::string& text);
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    // The text of the nodes `xpath` selects; use local-name() tests, e.g.
    // "//*[local-name()='ResponseCode']".
    std::vector<std::string> texts(const std::string& xpath) const;
    std::string text(const std::string& xpath) const;
    // The local name of the root element.
    std::string root_name() const;
    // The document as text (UTF-8, with its declaration).
    std::string serialised() const;
    // Whether its enveloped signature verifies with the X509 certificate inside it (the
    // certificate's own trust is the caller's to judge).
    bool signature_verifies() const;
    // Puts an enveloped RSA-SHA1 signature by `key`, carrying its certificate, under the first
    // element named `container`.
    void sign(const std::string& container, const SigningKey& key);
    // The first problem against the XSD at `schema_file`; nothing when valid.
    std::optional<std::string> schema_problem(const std::string& schema_file) const;

private:
    explicit Document(_xmlDoc* doc) : doc_(doc) {}
    _xmlDoc* doc_;
};

// Starts libxml2 and xmlsec once per process; safe to call from several threads.
void initialise();

}  // namespace tiquel::cloud::xml
