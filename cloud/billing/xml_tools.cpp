/*
 * Wraps libxml2 trees in a move-only owner that can be queried, signed, verified, serialised and
 * checked against an XSD. Text enters through parse, which starts both libraries before building
 * the tree; the other operations work on that tree, and signing alters it in place, so serialise
 * afterwards. Bad XML, a failed query and a signature that does not verify come back as return
 * values, while failing to start the libraries, load a key or sign throws. Compiled schemas are
 * shared by the process behind a mutex; key managers and certificate keys are kept per thread and
 * need no lock.
 */
#include "billing/xml_tools.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include "core/random.hpp"

#include <map>
#include <mutex>
#include <stdexcept>

namespace tiquel::cloud::xml {

namespace {

std::once_flag g_started;

// Copies the node's text, descendants included, and frees the buffer libxml2 allocated for it; no
// content gives an empty string.
std::string content_of(xmlNode* node) {
    xmlChar* text = xmlNodeGetContent(node);
    std::string out = text ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return out;
}

// Depth-first search in document order over `node`, its later siblings and their descendants.
// libxml2 keeps the prefix out of `node->name`, so "Item" matches both <a:Item> and <b:Item>.
xmlNode* first_named(xmlNode* node, const std::string& name) {
    for (; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(node->name)) return node;
        if (xmlNode* inner = first_named(node->children, name)) return inner;
    }
    return nullptr;
}

// Compiled once per file (the UBL schemas take a while to read), freed when the process ends.
class Schemas {
public:
    ~Schemas() {
        for (auto& [file, schema] : compiled_)
            if (schema) xmlSchemaFree(schema);
    }
    xmlSchema* get(const std::string& file) {
        // Held while a schema compiles too, so two threads asking for the same file cannot both
        // parse it and leak one result; requests for other files wait as well.
        std::lock_guard lock(mutex_);
        // A reference into the map: assigning `schema` below fills the entry. After a failure the
        // entry stays null, so the next call tries the file again.
        auto& schema = compiled_[file];
        if (!schema) {
            xmlSchemaParserCtxt* parser = xmlSchemaNewParserCtxt(file.c_str());
            if (!parser) return nullptr;
            schema = xmlSchemaParse(parser);
            xmlSchemaFreeParserCtxt(parser);
        }
        return schema;
    }

private:
    std::mutex mutex_;
    std::map<std::string, xmlSchema*> compiled_;
};

xmlSchema* schema_for(const std::string& file) {
    static Schemas schemas;
    return schemas.get(file);
}

// Called by libxml2 for each validation error, with `out` being the string schema_problem passed.
// A non-empty string means an error is already stored, so later ones are dropped; trailing
// newlines and spaces are trimmed.
void first_error(void* out, const xmlError* error) {
    auto* text = static_cast<std::string*>(out);
    if (text->empty() && error && error->message) {
        *text = error->message;
        while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
    }
}

}  // namespace

void initialise() {
    // If the lambda throws, call_once leaves the flag unset and the next caller tries again.
    std::call_once(g_started, [] {
        xmlInitParser();
        if (xmlSecInit() < 0 || xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0)
            throw std::runtime_error("no se pudo iniciar xmlsec");
        // A signature that does not verify is an answer, not something to print.
        xmlSecErrorsSetCallback([](const char*, int, const char*, const char*, const char*, int, const char*) {});
    });
}

std::optional<Document> Document::parse(const std::string& text) {
    initialise();
    // No network and no outside entities: a document cannot make the server read anything else.
    xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "documento.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // A tree without a root element is refused too, because root_name, sign and signature_verifies
    // start from the root.
    if (!doc || !xmlDocGetRootElement(doc)) {
        if (doc) xmlFreeDoc(doc);
        return std::nullopt;
    }
    return Document(doc);
}

// The source is left with a null tree, so its destructor frees nothing; after a move it may only
// be destroyed or assigned to.
Document::Document(Document&& other) noexcept : doc_(other.doc_) { other.doc_ = nullptr; }
Document& Document::operator=(Document&& other) noexcept {
    if (this != &other) {
        if (doc_) xmlFreeDoc(doc_);
        doc_ = other.doc_;
        other.doc_ = nullptr;
    }
    return *this;
}
Document::~Document() {
    if (doc_) xmlFreeDoc(doc_);
}

std::vector<std::string> Document::texts(const std::string& xpath) const {
    std::vector<std::string> out;
    xmlXPathContext* ctx = xmlXPathNewContext(doc_);
    if (!ctx) return out;
    xmlXPathObject* found = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), ctx);
    if (found && found->nodesetval)
        for (int i = 0; i < found->nodesetval->nodeNr; ++i) out.push_back(content_of(found->nodesetval->nodeTab[i]));
    if (found) xmlXPathFreeObject(found);
    xmlXPathFreeContext(ctx);
    return out;
}

// An empty result means either that nothing matched or that the first match has no text; use texts
// to tell them apart.
std::string Document::text(const std::string& xpath) const {
    const auto all = texts(xpath);
    return all.empty() ? std::string() : all.front();
}

std::string Document::root_name() const { return reinterpret_cast<const char*>(xmlDocGetRootElement(doc_)->name); }

std::string Document::serialised() const {
    xmlChar* bytes = nullptr;
    int size = 0;
    // Adds no indentation: whitespace inside the signed content counts towards the digest, so
    // reformatting here would break a signature.
    xmlDocDumpMemoryEnc(doc_, &bytes, &size, "UTF-8");
    std::string out(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    xmlFree(bytes);
    return out;
}

bool Document::signature_verifies() const {
    xmlNode* node = xmlSecFindNode(xmlDocGetRootElement(doc_), xmlSecNodeSignature, xmlSecDSigNs);
    if (!node) return false;
    // One keys manager per thread: making one is dearer than the verification itself.
    struct Manager {
        xmlSecKeysMngr* m = nullptr;
        Manager() {
            m = xmlSecKeysMngrCreate();
            if (m && xmlSecCryptoAppDefaultKeysMngrInit(m) < 0) {
                xmlSecKeysMngrDestroy(m);
                m = nullptr;
            }
        }
        ~Manager() {
            if (m) xmlSecKeysMngrDestroy(m);
        }
    };
    thread_local Manager manager;
    if (!manager.m) return false;
    // The key of the certificate the signature carries, read once per certificate: documents
    // of one store all carry the same one, and reading it is a good part of a verification.
    struct Keys {
        std::map<std::string, xmlSecKey*> by_certificate;
        ~Keys() {
            for (auto& [certificate, key] : by_certificate) xmlSecKeyDestroy(key);
        }
    };
    thread_local Keys keys;
    xmlSecKey* key = nullptr;
    if (xmlNode* cert = xmlSecFindNode(node, xmlSecNodeX509Certificate, xmlSecDSigNs)) {
        std::string text = content_of(cert);
        // Base64 may be wrapped differently from one document to another; without whitespace,
        // "MIIC\nAB" and "MIICAB" share one cache entry.
        std::erase_if(text, [](char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; });
        if (const auto it = keys.by_certificate.find(text); it != keys.by_certificate.end()) {
            key = it->second;
        } else if (const auto der = core::from_base64(text)) {
            key = xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(der->data()), der->size(),
                                               xmlSecKeyDataFormatCertDer, nullptr, nullptr, nullptr);
            if (key) {
                // Bounds the cache: when a 65th distinct certificate arrives, the 64 stored keys
                // are destroyed and the map restarts with the new one. No verification can still
                // be using them, since each works on a duplicate.
                if (keys.by_certificate.size() >= 64) {
                    for (auto& [certificate, old] : keys.by_certificate) xmlSecKeyDestroy(old);
                    keys.by_certificate.clear();
                }
                keys.by_certificate.emplace(text, key);
            }
        }
    }
    xmlSecDSigCtx* ctx = xmlSecDSigCtxCreate(manager.m);
    bool ok = false;
    if (ctx) {
        // The key is the certificate's inside the document; who issued it is judged apart.
        ctx->keyInfoReadCtx.flags |= XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;
        if (key) ctx->signKey = xmlSecKeyDuplicate(key);  // the context frees its copy
        // A result of zero or more only says that the processing finished; whether the digests and
        // the signature match is in `status`, so both are needed.
        ok = xmlSecDSigCtxVerify(ctx, node) >= 0 && ctx->status == xmlSecDSigStatusSucceeded;
        xmlSecDSigCtxDestroy(ctx);
    }
    return ok;
}

SigningKey::SigningKey(const std::string& key_pem, const std::string& cert_pem) {
    initialise();
    key_ = xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(key_pem.data()), key_pem.size(),
                                        xmlSecKeyDataFormatPem, nullptr, nullptr, nullptr);
    if (!key_) throw std::runtime_error("no se pudo leer la llave de firma");
    if (xmlSecCryptoAppKeyCertLoadMemory(key_, reinterpret_cast<const xmlSecByte*>(cert_pem.data()), cert_pem.size(),
                                         xmlSecKeyDataFormatPem) < 0) {
        // A constructor that throws never gets its destructor run, so the key has to be released
        // here.
        xmlSecKeyDestroy(key_);
        throw std::runtime_error("no se pudo leer el certificado de firma");
    }
}

SigningKey::~SigningKey() { xmlSecKeyDestroy(key_); }

// Builds an empty signature template inside the tree, then lets xmlsec fill in the digest,
// signature value and certificate. Changing signed content afterwards invalidates the result.
void Document::sign(const std::string& container, const SigningKey& signing_key) {
    xmlNode* parent = first_named(xmlDocGetRootElement(doc_), container);
    if (!parent) throw std::runtime_error("el documento no tiene " + container);
    xmlNode* signature = xmlSecTmplSignatureCreate(doc_, xmlSecTransformInclC14NId, xmlSecTransformRsaSha1Id, nullptr);
    if (!signature) throw std::runtime_error("no se pudo preparar la firma");
    // From here the tree owns the signature and frees it with the document. It must be attached
    // before signing, because the reference is resolved against the document that holds it.
    xmlAddChild(parent, signature);
    // The empty URI refers to the whole document. The enveloped transform added next leaves this
    // signature out of the digest, which otherwise would have to cover its own value.
    xmlNode* reference = xmlSecTmplSignatureAddReference(signature, xmlSecTransformSha1Id, nullptr,
                                                         reinterpret_cast<const xmlChar*>(""), nullptr);
    if (!reference || !xmlSecTmplReferenceAddTransform(reference, xmlSecTransformEnvelopedId))
        throw std::runtime_error("no se pudo preparar la firma");
    xmlNode* key_info = xmlSecTmplSignatureEnsureKeyInfo(signature, nullptr);
    // An empty X509Data element asks xmlsec to write the certificate that SigningKey loaded
    // alongside the private key.
    if (!key_info || !xmlSecTmplKeyInfoAddX509Data(key_info)) throw std::runtime_error("no se pudo preparar la firma");
    xmlSecDSigCtx* ctx = xmlSecDSigCtxCreate(nullptr);
    if (!ctx) throw std::runtime_error("no se pudo firmar");
    ctx->signKey = xmlSecKeyDuplicate(signing_key.key_);  // the context frees its copy
    const int signed_ok = ctx->signKey ? xmlSecDSigCtxSign(ctx, signature) : -1;
    xmlSecDSigCtxDestroy(ctx);
    if (signed_ok < 0) throw std::runtime_error("no se pudo firmar");
}

std::optional<std::string> Document::schema_problem(const std::string& schema_file) const {
    xmlSchema* schema = schema_for(schema_file);
    if (!schema) return "No se pudo leer el esquema " + schema_file;
    // The compiled schema is shared between threads, while this context holds the state of one
    // validation and so is created per call.
    xmlSchemaValidCtxt* ctx = xmlSchemaNewValidCtxt(schema);
    std::string problem;
    xmlSchemaSetValidStructuredErrors(ctx, reinterpret_cast<xmlStructuredErrorFunc>(first_error), &problem);
    // Zero is valid, a positive value is a validation error and a negative one an internal
    // failure; the last two both return a text, generic if the callback stored none.
    const int result = xmlSchemaValidateDoc(ctx, doc_);
    xmlSchemaFreeValidCtxt(ctx);
    if (result == 0) return std::nullopt;
    return problem.empty() ? std::string("El XML no cumple el esquema") : problem;
}

}  // namespace tiquel::cloud::xml
