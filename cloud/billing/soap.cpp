/*
 * Builds the SOAP requests sent to SUNAT and reads its replies and the CDRs inside them. Both
 * requests start from request_envelope, which leaves the body open for the operation's own
 * element. In the other direction, read_reply sorts the answer by the elements it contains and
 * decodes the ZIP, which read_cdr then opens to get the code, description and notes. Unusable
 * input comes back as Unreadable or an empty optional, so the sender can treat it as something to
 * retry.
 */
#include "billing/soap.hpp"

#include <cctype>

#include "billing/xml_tools.hpp"
#include "core/errors.hpp"
#include "core/random.hpp"
#include "core/zip.hpp"
#include "einvoice/xml_writer.hpp"

namespace tiquel::cloud::soap {

namespace {

using einvoice::XmlWriter;

// The limit given to zip_entries when a CDR is unpacked: 4,194,304 bytes.
constexpr std::size_t kMaxCdrBytes = 4 * 1024 * 1024;
constexpr const char* kSoapEnv = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kService = "http://service.sunat.gob.pe";
constexpr const char* kSecurity = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";

std::string base64(const std::string& bytes) {
    return core::to_base64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Matches an element by name whatever its namespace or prefix, so "soap-env:Fault" and "S:Fault"
// read alike. The name goes into the XPath unescaped: pass only plain literals.
std::string local(const char* name) { return std::string("//*[local-name()='") + name + "']"; }

// An envelope signed in with WS-Security's user name and password, open at its body.
XmlWriter request_envelope(const std::string& username, const std::string& password) {
    XmlWriter w;
    w.open("soapenv:Envelope", {{"xmlns:soapenv", kSoapEnv}, {"xmlns:ser", kService}, {"xmlns:wsse", kSecurity}});
    w.open("soapenv:Header");
    w.open("wsse:Security");
    w.open("wsse:UsernameToken");
    w.leaf("wsse:Username", username);
    w.leaf("wsse:Password", password);
    w.close();
    w.close();
    w.close();
    // Body and Envelope are left open here. Each caller therefore closes three elements: its
    // operation, the body and the envelope.
    w.open("soapenv:Body");
    return w;
}

}  // namespace

// The correlative is not padded with zeros: 20123456789, 01, F001 and 15 give
// "20123456789-01-F001-15".
std::string document_file_name(const std::string& ruc, const std::string& type, const std::string& series,
                               long long correlative) {
    return ruc + "-" + type + "-" + series + "-" + std::to_string(correlative);
}

std::string send_bill_request(const std::string& username, const std::string& password, const std::string& name,
                              const std::string& xml) {
    // The entry and the archive must share the same base name, so both are built from name.
    const std::string zip = core::zip_archive({{name + ".xml", xml}});
    XmlWriter w = request_envelope(username, password);
    w.open("ser:sendBill");
    w.leaf("fileName", name + ".zip");
    w.leaf("contentFile", base64(zip));
    w.close();
    w.close();
    w.close();
    return w.document();
}

std::string status_cdr_request(const std::string& username, const std::string& password, const std::string& ruc,
                               const std::string& type, const std::string& series, long long correlative) {
    XmlWriter w = request_envelope(username, password);
    w.open("ser:getStatusCdr");
    w.leaf("rucComprobante", ruc);
    w.leaf("tipoComprobante", type);
    w.leaf("serieComprobante", series);
    w.leaf("numeroComprobante", std::to_string(correlative));
    w.close();
    w.close();
    w.close();
    return w.document();
}

// Looks for a CDR first, then a status, then a fault. Anything else, including XML that does not
// parse or a CDR that is not valid base64, keeps the initial Unreadable.
Reply read_reply(const std::string& body) {
    Reply r;
    const auto doc = xml::Document::parse(body);
    if (!doc) return r;
    if (const auto response = doc->text(local("applicationResponse")); !response.empty()) {
        auto zip = core::from_base64(response);
        if (!zip) return r;
        r.kind = Reply::Kind::Cdr;
        r.cdr_zip = std::move(*zip);
        return r;
    }
    if (!doc->texts(local("statusCdr")).empty()) {
        r.status_code = doc->text(local("statusCode"));
        r.status_text = doc->text(local("statusMessage"));
        if (const auto content = doc->text(local("content")); !content.empty()) {
            auto zip = core::from_base64(content);
            // A new Reply, because r already carries the status code and text, which must not go
            // out with an unreadable CDR.
            if (!zip) return Reply{};
            r.cdr_zip = std::move(*zip);
        }
        r.kind = Reply::Kind::Status;
        return r;
    }
    const auto code = doc->texts(local("faultcode"));
    if (code.empty()) return r;
    r.kind = Reply::Kind::Fault;
    // "soap-env:Client.0102" or just "0102": the number is what tells the outcome.
    std::string digits;
    for (char c : code.front())
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    // Kept as text so that leading zeros survive. A fault code with no digits gives an empty
    // string, which the sender retries.
    r.fault_code = digits;
    r.fault_text = doc->text(local("faultstring"));
    return r;
}

std::optional<Cdr> read_cdr(const std::string& zip) {
    try {
        for (auto& entry : core::zip_entries(zip, kMaxCdrBytes)) {
            // The first entry ending in ".xml" decides the result, since each path after this
            // check returns; other entries are passed over.
            if (entry.name.size() < 4 || entry.name.substr(entry.name.size() - 4) != ".xml") continue;
            const auto doc = xml::Document::parse(entry.data);
            if (!doc || doc->root_name() != "ApplicationResponse") return std::nullopt;
            Cdr c;
            // The full path keeps a ResponseCode or Description elsewhere in the CDR from being
            // taken for the document's own.
            c.code = doc->text(
                "//*[local-name()='DocumentResponse']/*[local-name()='Response']/*[local-name()='ResponseCode']");
            c.description = doc->text(
                "//*[local-name()='DocumentResponse']/*[local-name()='Response']/*[local-name()='Description']");
            c.notes = doc->texts("/*/*[local-name()='Note']");
            c.xml = std::move(entry.data);
            // Without a code there is no outcome to act on, so the CDR counts as unreadable.
            if (c.code.empty()) return std::nullopt;
            return c;
        }
    } catch (const UserError&) {
    }
    return std::nullopt;
}

// Inserts body_xml as it stands, so the caller must pass well-formed XML with its text already
// escaped.
std::string envelope(const std::string& body_xml) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soap-env:Envelope xmlns:soap-env=\"") + kSoapEnv +
           "\"><soap-env:Header/><soap-env:Body>" + body_xml + "</soap-env:Body></soap-env:Envelope>\n";
}

// Only the text is escaped; the code must be plain. read_reply turns the result back into the same
// number: "0102" is written as "soap-env:Client.0102" and read as "0102".
std::string fault(const std::string& code, const std::string& text) {
    return envelope("<soap-env:Fault><faultcode>soap-env:Client." + code + "</faultcode><faultstring>" +
                    XmlWriter::escapeText(text) + "</faultstring></soap-env:Fault>");
}

}  // namespace tiquel::cloud::soap
