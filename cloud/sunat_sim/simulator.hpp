#pragma once
// A stand-in for SUNAT's billService, for tests and `make run`: it takes sendBill with the
// WS-Security user (RUC + SOL user) and password, checks what SUNAT checks (the file's name,
// the XML against the UBL schemas, the signature, the issuer's RUC, the number, repeated
// numbers, late facturas, the totals) and answers a signed CDR inside a ZIP, or a fault as
// SUNAT words it. Each document's outcome may be scripted (observed, rejected, an exception,
// pending for a few tries, slow, the service down, the answer lost on its way). A document sent
// again is refused as SUNAT does (1033); getStatusCdr gives the CDR SUNAT keeps of it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "billing/xml_tools.hpp"

namespace httplib {
class Server;
}

namespace tiquel::sunat_sim {

struct Options {
    std::string schemas_dir;  // the UBL 2.1 XSDs (maindoc/, common/); empty: not checked
    // Users besides SUNAT's test one (any RUC with "MODDATOS" / "moddatos"): "<RUC><user>" →
    // password.
    std::map<std::string, std::string> accounts;
    int factura_days = 3;                 // a factura sent later than this is rejected
    std::function<std::int64_t()> clock;  // microseconds since 1970; the system's when empty
};

struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "text/xml; charset=utf-8";
    std::chrono::milliseconds delay{0};
};

class Simulator {
public:
    explicit Simulator(Options options);

    // One SOAP request.
    Answer handle(const std::string& request);
    // Scripts by document number ("B001-7", or "*" for any): {"outcome": "ACCEPTED" | "OBSERVED"
    // | "REJECTED" | "EXCEPTION" | "DOWN" | "LOST" (taken in, but the answer never arrives: a
    // gateway's 504), "times": n (0: always), "delay_ms", "code", "description"}. Merged into the
    // scripts already set.
    void script(const nlohmann::json& rules);
    void clear_scripts();
    // Every sendBill received: {file, status, outcome}; and each getStatusCdr: {file,
    // operation "getStatusCdr", statusCode}.
    nlohmann::json received() const;
    // billService on every other POST path of `server`, answering as `handle` does (slow
    // answers wait their delay).
    void serve(httplib::Server& server);
    // The simulator's certificate (PEM), which signs its CDRs.
    const std::string& certificate_pem() const { return cert_pem_; }

private:
    struct Script {
        std::string outcome = "ACCEPTED";
        int times = 0;
        std::int64_t delay_ms = 0;
        std::string code, description;
    };
    struct Accepted {
        std::string cdr_zip;
    };
    // The script that applies to `number` now (used once more), or the default.
    Script take_script(const std::string& number);
    Answer send_bill(const std::string& username, const std::string& file_name, const std::string& content);
    Answer status_cdr(const std::string& username, const cloud::xml::Document& request);
    std::string cdr_zip(const std::string& name, const std::string& number, const std::string& issuer,
                        const std::string& code, const std::string& description, const std::vector<std::string>& notes);
    std::int64_t now() const;

    Options options_;
    std::string key_pem_, cert_pem_;
    std::unique_ptr<cloud::xml::SigningKey> cdr_key_;
    mutable std::mutex mutex_;
    std::map<std::string, Script> scripts_;
    std::map<std::string, Accepted> accepted_;  // "<RUC>-<type>-<series>-<correlative>"
    nlohmann::json received_ = nlohmann::json::array();
};

}  // namespace tiquel::sunat_sim
