#pragma once
// SUNAT's SOAP exchange for electronic documents, both sides: the billService request the
// billing service sends (WS-Security user name and password, the zipped XML), the answer with
// the zipped CDR or a fault, and what a CDR says.
#include <optional>
#include <string>
#include <vector>

namespace tiquel::cloud::soap {

// "<RUC>-<type>-<series>-<correlative>", the name SUNAT expects of a document's file.
std::string document_file_name(const std::string& ruc, const std::string& type, const std::string& series,
                               long long correlative);

// sendBill with `<name>.zip` holding `<name>.xml`.
std::string send_bill_request(const std::string& username, const std::string& password, const std::string& name,
                              const std::string& xml);

// billConsultService's getStatusCdr: the CDR SUNAT keeps of a document it already has.
std::string status_cdr_request(const std::string& username, const std::string& password, const std::string& ruc,
                               const std::string& type, const std::string& series, long long correlative);

// What SUNAT answered a sendBill or a getStatusCdr.
struct Reply {
    enum class Kind { Cdr, Fault, Status, Unreadable };
    Kind kind = Kind::Unreadable;
    std::string cdr_zip;                   // Kind::Cdr; Kind::Status when the CDR came with it
    std::string fault_code, fault_text;    // Kind::Fault; the code's number ("0102"), the text
    std::string status_code, status_text;  // Kind::Status: "0004" the CDR exists, ...
};
Reply read_reply(const std::string& body);

// A CDR (ApplicationResponse) read from its ZIP.
struct Cdr {
    std::string code, description;
    std::vector<std::string> notes;  // observations
    std::string xml;
};
std::optional<Cdr> read_cdr(const std::string& zip);

// The simulator's side: an answer element inside a SOAP envelope, and a fault.
std::string envelope(const std::string& body_xml);
std::string fault(const std::string& code, const std::string& text);

}  // namespace tiquel::cloud::soap
