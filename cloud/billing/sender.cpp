/*
 * Takes signed documents from the database, posts them to SUNAT and stores what came of each. Two
 * paths meet in deliver: the background thread, whose send_due claims the due rows, and
 * send_claimed, for a document its caller has already taken. deliver chooses the address and
 * credentials, posts the request, turns the reply into an Outcome and writes status, answer and
 * next attempt back to the row. The database row is the only queue state, so an interrupted
 * document becomes due again when its lease runs out.
 */
#include "billing/sender.hpp"

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "billing/soap.hpp"
#include "core/log.hpp"
#include "core/random.hpp"
#include "core/sealed.hpp"
#include "einvoice/outbox.hpp"

namespace tiquel::cloud {

using nlohmann::json;

namespace {

constexpr std::int64_t kMinute = 60LL * 1'000'000;
constexpr long kTimeoutSeconds = 60;

// libcurl may hand over the body in several pieces, so each is appended. Returning any number
// other than the bytes received would make libcurl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// SUNAT's connections, shared by the threads that send: an open one serves the next document
// (no new TCP connection or TLS handshake for each), and there are only as many as the sends at
// once. A handle kept per thread would leave one idle connection per server thread instead.
class SharedConnections {
public:
    // The lock callbacks and their user data are set before any kind of data is shared. The
    // object's own address is handed to libcurl, which is why the class can be neither copied nor
    // assigned.
    SharedConnections() : share_(curl_share_init()) {
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    ~SharedConnections() { curl_share_cleanup(share_); }
    SharedConnections(const SharedConnections&) = delete;
    SharedConnections& operator=(const SharedConnections&) = delete;
    CURLSH* get() const { return share_; }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<SharedConnections*>(self)->mutexes_[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<SharedConnections*>(self)->mutexes_[data].unlock();
    }
    // One mutex for each kind of shared data, indexed by curl_lock_data, so a DNS lookup does not
    // wait on the connection pool. Both callbacks ignore the access mode: readers lock exclusively
    // too.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
    CURLSH* share_;
};

// {HTTP status (0: no answer), body}.
std::pair<long, std::string> post_soap(const std::string& url, const std::string& action, const std::string& body,
                                       long timeout_seconds) {
    // Built on the first call and kept for the life of the process, since the pool is only of use
    // if it outlives each request.
    static SharedConnections connections;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return {0, ""};
    std::string received;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: text/xml; charset=utf-8");
    headers = curl_slist_append(headers, ("SOAPAction: \"urn:" + action + "\"").c_str());
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> free_headers(headers, curl_slist_free_all);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_SHARE, connections.get());
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    // libcurl does not copy this buffer: body must stay alive and unchanged until
    // curl_easy_perform returns. The size is given explicitly below, so libcurl does not measure
    // it with strlen.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
    // Keeps libcurl from using signals for its timeouts, which does not go well with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, timeout_seconds);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Whatever had arrived before a failure is dropped, so callers never parse half an answer;
    // status 0 tells them there was none.
    if (curl_easy_perform(c) != CURLE_OK) return {0, ""};
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // An HTTP error status still returns its body, because SOAP faults normally come with a 500
    // and the fault is what read_outcome needs.
    return {status, received};
}

// Any kind other than the two named gets 03, so a new kind needs its own line here. The code goes
// into both the file name and the CDR query.
std::string type_code(const std::string& kind) {
    if (kind == "invoice") return "01";
    if (kind == "credit-note") return "07";
    return "03";
}

// Codes are compared as numbers: "0102" gives 102. Empty, non-numeric or overflowing text gives
// -1, which lies outside the accepted and rejected ranges and so leads to a retry.
int number_of(const std::string& code) {
    try {
        return code.empty() ? -1 : std::stoi(code);
    } catch (const std::exception&) {
        return -1;
    }
}

// What the service answers from now on for the document, and when it tries again.
struct Outcome {
    std::string status;  // ACCEPTED, ACCEPTED_WITH_WARNINGS, REJECTED_BY_SUNAT, PENDING_RETRY
    std::string code, description;
    std::string cdr_zip, cdr_xml;
    bool answered = false;  // SUNAT said something of the document itself
};

// What a CDR says of its document.
Outcome outcome_of_cdr(const std::string& zip) {
    const auto cdr = soap::read_cdr(zip);
    if (!cdr) return {"PENDING_RETRY", "", "SUNAT envio una constancia (CDR) que no se pudo leer", "", "", false};
    // Code 0 is accepted, or accepted with warnings if there are notes; 4000 and up is accepted
    // with warnings; 2000 to 3999 is rejected; the rest is retried. So "2335" is a rejection,
    // while "0100" waits for another attempt.
    const int code = number_of(cdr->code);
    std::string description = cdr->description;
    for (const auto& note : cdr->notes) description += (description.empty() ? "" : " | ") + note;
    std::string status = code == 0      ? (cdr->notes.empty() ? "ACCEPTED" : "ACCEPTED_WITH_WARNINGS")
                         : code >= 4000 ? "ACCEPTED_WITH_WARNINGS"
                         : code >= 2000 ? "REJECTED_BY_SUNAT"
                                        : "PENDING_RETRY";
    // A result that is not final keeps its code and text but not its CDR, so no constancy is
    // stored for a document still in the queue. It does count as answered.
    if (status == "PENDING_RETRY") return {status, cdr->code, description, "", "", true};
    return {status, cdr->code, description, zip, cdr->xml, true};
}

// SUNAT already has the document (1033): its answer went missing on the way, and the CDR it
// keeps is the document's outcome.
Outcome outcome_of_status(long http, const std::string& body) {
    if (http == 0)
        return {"PENDING_RETRY", "1033", "SUNAT ya tiene el comprobante; sin conexion para leer su CDR", "", "", false};
    const auto reply = soap::read_reply(body);
    // The CDR kept by SUNAT is judged like one that came straight back, so this path can also end
    // in a rejection.
    if (reply.kind == soap::Reply::Kind::Status && !reply.cdr_zip.empty()) return outcome_of_cdr(reply.cdr_zip);
    const std::string said = reply.kind == soap::Reply::Kind::Status
                                 ? reply.status_text + " (" + reply.status_code + ")"
                             : reply.kind == soap::Reply::Kind::Fault ? reply.fault_text + " (" + reply.fault_code + ")"
                                                                      : "HTTP " + std::to_string(http);
    return {
        "PENDING_RETRY", "1033", "SUNAT ya tiene el comprobante y su CDR aun no se pudo leer: " + said, "", "", true};
}

// Only a CDR or a fault from 2000 to 3999 can end the document's wait; other replies leave it
// pending. A 1033 fault falls in the retry range, and its code is passed on unchanged because
// deliver looks for it.
Outcome read_outcome(long http, const std::string& body) {
    if (http == 0) return {"PENDING_RETRY", "", "Sin conexion con SUNAT; se reintentara", "", "", false};
    const auto reply = soap::read_reply(body);
    if (reply.kind == soap::Reply::Kind::Cdr) return outcome_of_cdr(reply.cdr_zip);
    if (reply.kind == soap::Reply::Kind::Fault) {
        const int code = number_of(reply.fault_code);
        const std::string text = reply.fault_text + " (" + reply.fault_code + ")";
        if (code >= 2000 && code < 4000) return {"REJECTED_BY_SUNAT", reply.fault_code, text, "", "", true};
        // 0100-1999: SUNAT did not take the document in; it goes again after the pause.
        return {"PENDING_RETRY", reply.fault_code, "SUNAT no recibio el comprobante: " + text, "", "", true};
    }
    return {
        "PENDING_RETRY", "", "SUNAT no respondio (HTTP " + std::to_string(http) + "); se reintentara", "", "", false};
}

}  // namespace

// Selects the due documents, oldest due time first, and pushes each one's next attempt a lease
// ahead in the same transaction. The status is left alone, so a process that dies while sending
// loses nothing: the row is due again after five minutes. The join leaves out documents whose
// store has no sunat_companies row.
std::vector<SunatSender::Claimed> SunatSender::claim(std::size_t limit) {
    const std::int64_t now = ctx_.now();
    std::vector<Claimed> due;
    // PostgreSQL can lock just the document rows and skip those another round holds; the clause is
    // added for that engine alone.
    const bool postgres = ctx_.engine.name() == "postgres";
    ctx_.engine.transaction([&](Tx& tx) {
        // Emptied inside the body, so running the transaction again would not list a document
        // twice.
        due.clear();
        const std::vector<Value> params = {integer(now)};
        const auto rows = tx.query(
            "SELECT d.tenant_id, d.idempotency_key, d.kind, d.environment, d.xml, d.series, d.correlative, d.attempts, "
            "d.answer, c.ruc, c.sol_user, c.sol_password_sealed FROM sunat_documents d JOIN sunat_companies c ON "
            "c.tenant_id = d.tenant_id WHERE d.status IN ('SIGNED_PENDING_SEND', 'PENDING_RETRY') AND "
            "d.next_attempt_at <= ? ORDER BY d.next_attempt_at LIMIT " +
                std::to_string(limit) + (postgres ? " FOR UPDATE OF d SKIP LOCKED" : ""),
            params);
        for (const auto& r : rows) {
            due.push_back({as_text(r[0]), as_text(r[1]), as_text(r[2]), as_text(r[3]), as_text(r[4]), as_text(r[5]),
                           as_int(r[6]), static_cast<int>(as_int(r[7])), as_text(r[8]), as_text(r[9]), as_text(r[10]),
                           as_text(r[11])});
            // Claimed: nobody else sends it while this round does.
            tx.query("UPDATE sunat_documents SET next_attempt_at = ? WHERE tenant_id = ? AND idempotency_key = ?",
                     {integer(now + kLeaseMicros), as_text(r[0]), as_text(r[1])});
        }
    });
    return due;
}

// Counts only the documents SUNAT answered, not all those sent. If deliver throws, the rest of the
// batch is left unsent until its leases expire.
int SunatSender::send_due(std::size_t limit) {
    int answered = 0;
    for (const Claimed& d : claim(limit))
        if (deliver(d, kTimeoutSeconds).answered) ++answered;
    return answered;
}

// Every branch, even one that sends nothing, reaches the update at the end, so the row always gets
// a new status and its attempt is counted. Only a failure to send or store that throws skips it,
// and then the lease decides when the row is due again.
SunatSender::Delivered SunatSender::deliver(const Claimed& d, long timeout_seconds) {
    const std::int64_t now = ctx_.now();
    bool answered = false;
    const std::string url =
        d.environment == "PRODUCCION" ? ctx_.settings.sunat_production_url : ctx_.settings.sunat_beta_url;
    Outcome outcome;
    if (url.empty()) {
        // Without SUNAT's address nothing is sent, and nothing is answered as if it had been.
        outcome = {"PENDING_RETRY",
                   "",
                   "Sin direccion de SUNAT para " + d.environment + ": el comprobante espera",
                   "",
                   "",
                   false};
    } else {
        std::string user = d.sol_user, password;
        if (!d.sol_sealed.empty()) {
            const auto sealed = core::from_base64(d.sol_sealed);
            // A password that cannot be decoded or opened becomes empty and is treated below as
            // one not set: a production document waits, and a BETA one goes out under the test
            // user.
            password = (sealed ? core::open_sealed(sealing_key_, *sealed) : std::nullopt).value_or("");
        }
        // SUNAT's test environment takes its public test user when the store set none.
        if (d.environment == "BETA" && (user.empty() || password.empty())) {
            user = "MODDATOS";
            password = "moddatos";
        }
        if (user.empty() || password.empty()) {
            outcome = {"PENDING_RETRY", "", "Faltan el usuario y la clave SOL de la tienda", "", "", false};
        } else {
            const std::string name = soap::document_file_name(d.ruc, type_code(d.kind), d.series, d.correlative);
            const auto [http, body] = post_soap(
                url, "sendBill", soap::send_bill_request(d.ruc + user, password, name, d.xml), timeout_seconds);
            outcome = read_outcome(http, body);
            // Asks for the stored CDR within the same attempt. If that fails the document stays
            // pending, and the next attempt starts again with sendBill, not with this query.
            if (outcome.code == "1033") {
                const std::string& consult = ctx_.settings.sunat_consult_url;
                if (consult.empty()) {
                    outcome.description =
                        "SUNAT ya tiene el comprobante; sin direccion de consulta de CDR el resultado espera";
                } else {
                    const auto [status_http, status_body] =
                        post_soap(consult, "getStatusCdr",
                                  soap::status_cdr_request(d.ruc + user, password, d.ruc, type_code(d.kind), d.series,
                                                           d.correlative),
                                  timeout_seconds);
                    outcome = outcome_of_status(status_http, status_body);
                }
            }
            answered = outcome.answered;
        }
    }
    // Parsed without exceptions, because stored text that is not a JSON object must not block the
    // result: it is replaced by an empty one. Otherwise the fields already there are kept and only
    // those set below change.
    json answer = json::parse(d.answer, nullptr, false);
    if (!answer.is_object()) answer = json::object();
    answer["status"] = outcome.status;
    answer["sunat_response"] = {{"code", outcome.code}, {"description", outcome.description}};
    // The devices keep the CDR's XML itself, for its download.
    if (!outcome.cdr_xml.empty())
        answer["cdr_base64"] =
            core::to_base64(reinterpret_cast<const unsigned char*>(outcome.cdr_xml.data()), outcome.cdr_xml.size());
    // The cdr column holds the ZIP as SUNAT sent it, while cdr_base64 in the answer holds the XML
    // taken out of it.
    const std::string cdr_zip =
        core::to_base64(reinterpret_cast<const unsigned char*>(outcome.cdr_zip.data()), outcome.cdr_zip.size());
    const int attempts = d.attempts + 1;
    const bool retry = outcome.status == "PENDING_RETRY";
    // The pause is chosen by the attempts including this one, and runs from the start of the
    // delivery: a pause of 5 minutes adds 300,000,000 microseconds to now. A final status clears
    // the next attempt instead.
    const auto later = now + einvoice::outboxPauseMinutes(attempts) * kMinute;
    ctx_.engine.statement(
        "UPDATE sunat_documents SET status = ?, answer = ?, cdr = ?, attempts = ?, next_attempt_at = ?, "
        "last_error = ?, updated_at = ? WHERE tenant_id = ? AND idempotency_key = ?",
        {outcome.status, answer.dump(), outcome.cdr_zip.empty() ? kNull : text(cdr_zip), integer(attempts),
         retry ? integer(later) : kNull, retry ? text(outcome.description) : kNull, integer(ctx_.now()), d.tenant,
         d.key});
    if (retry) log::info("sunat", d.key + ": " + outcome.description);
    return {answered, outcome.status, answer.dump()};
}

void SunatSender::start(int interval_ms) {
    // The exchange makes a second start do nothing while the first is running; assigning over a
    // joinable thread would end the process.
    if (running_.exchange(true)) return;
    thread_ = std::thread([this, interval_ms] {
        while (running_) {
            try {
                send_due();
            } catch (const std::exception& e) {
                // An exception leaving the thread would terminate the process, so a failed round
                // is logged and the next one follows after the usual wait.
                log::warn("sunat", std::string("envio a SUNAT: ") + e.what());
            }
            // Sleeps in steps of 100 ms so that stop is noticed soon, not after the whole
            // interval.
            for (int waited = 0; running_ && waited < interval_ms; waited += 100)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
}

// Waits for the round in progress, including its network timeouts. A second call does nothing, so
// the destructor can call it after an explicit stop.
void SunatSender::stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
}

}  // namespace tiquel::cloud
