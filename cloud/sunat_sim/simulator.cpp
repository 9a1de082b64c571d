/*
 * Answers SOAP requests the way SUNAT's billService would, with state kept in memory only. serve()
 * passes each POST body to handle(), which reads the credentials and the operation, takes the
 * script that applies and calls send_bill() or status_cdr(). send_bill() checks the document and
 * has cdr_zip() build and sign the CDR; accepted ones are kept by file name, which is how a repeat
 * is refused and how status_cdr() finds them later. Requests may arrive on several threads, so
 * scripts_, accepted_ and received_ are touched under mutex_.
 */
#include "sunat_sim/simulator.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <regex>
#include <stdexcept>
#include <thread>

#include "billing/soap.hpp"
#include "billing/xml_tools.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/random.hpp"
#include "core/zip.hpp"
#include "einvoice/document_request.hpp"
#include "einvoice/xml_writer.hpp"
#include "money/money.hpp"
#include "time.hpp"

namespace tiquel::sunat_sim {

using nlohmann::json;
namespace soap = cloud::soap;
namespace xml = cloud::xml;

namespace {

// HTTP 200 says only that a CDR came back: a rejected document travels this way too, with the
// rejection inside the CDR. A request refused outright goes through fault_answer() with 500.
Answer cdr_answer(const std::string& zip) {
    return {200, soap::envelope("<br:sendBillResponse xmlns:br=\"http://service.sunat.gob.pe\"><applicationResponse>" +
                                core::to_base64(reinterpret_cast<const unsigned char*>(zip.data()), zip.size()) +
                                "</applicationResponse></br:sendBillResponse>")};
}

// 8,388,608 bytes, the limit send_bill() hands to the unpacking of the ZIP.
constexpr std::size_t kMaxDocumentBytes = 8 * 1024 * 1024;
// Written as the sender's ID in each CDR.
constexpr const char* kSunatRuc = "20131312955";

// Matches by local name at any depth, because each client picks its own namespace prefixes. The
// name must be equal in full: "getStatus" does not match a getStatusCdr element.
std::string local(const char* name) { return std::string("//*[local-name()='") + name + "']"; }

Answer fault_answer(const std::string& code, const std::string& text) { return {500, soap::fault(code, text)}; }

// A key and a self-signed certificate of its own, made at start: it signs the CDRs.
std::pair<std::string, std::string> own_key() {
    // Both are freed on every way out, the throws included. The key changes at each start, so a
    // certificate fetched from an earlier run does not verify the CDRs of this one.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert) throw std::runtime_error("no se pudo crear la llave del simulador");
    // X.509 versions count from zero: 2 means version 3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from an hour ago, so a reader whose clock runs a little behind still accepts it, and
    // for 365 days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    // Points inside the certificate, which keeps owning it: it is not freed here.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("SUNAT SIMULADOR"), -1,
                               -1, 0);
    // Issuer and subject are the same name, and the key signs its own certificate: that makes it
    // self-signed.
    X509_set_issuer_name(cert.get(), name);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        throw std::runtime_error("no se pudo firmar el certificado");
    const auto pem = [](auto write) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        write(bio.get());
        char* data = nullptr;
        // `data` points into the BIO's own buffer, so the text is copied before the BIO is freed
        // on return.
        const long size = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<std::size_t>(size));
    };
    // The private key is written without a cipher or password, since it goes straight to
    // SigningKey in the same process.
    return {pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); }),
            pem([&](BIO* b) { PEM_write_bio_X509(b, cert.get()); })};
}

// Takes plain decimals only: "118.00" and "-5" pass; "", "1,180.00", "+5" and "1e3" give nothing.
// The caller can so tell a missing or unreadable amount from a real zero. Fifteen whole digits
// stay below 10^17 cents, which fits in 64 bits.
std::optional<money::Cents> cents(const std::string& text) {
    static const std::regex kAmount("-?[0-9]{1,15}(\\.[0-9]{1,10})?");
    if (!std::regex_match(text, kAmount)) return std::nullopt;
    return money::centsFromText(text);
}

}  // namespace

Simulator::Simulator(Options options) : options_(std::move(options)) {
    // The XML library is made ready before anything else here uses it; the signing key then needs
    // the two PEM texts of the next line.
    xml::initialise();
    std::tie(key_pem_, cert_pem_) = own_key();
    cdr_key_ = std::make_unique<xml::SigningKey>(key_pem_, cert_pem_);
}

// Microseconds, from the clock in the options when there is one, so a test can set the day; the
// callers divide by 1000 for milliseconds.
std::int64_t Simulator::now() const { return options_.clock ? options_.clock() : cloud::now_micros(); }

void Simulator::script(const json& rules) {
    if (!rules.is_object()) throw UserError("Las reglas del simulador son un objeto");
    std::lock_guard lock(mutex_);
    // Rules are added to those already there, and a number named again gets its new rule whole,
    // its count included. Only clear_scripts() empties the table.
    for (const auto& [number, rule] : rules.items()) {
        Script s;
        s.outcome = rule.value("outcome", "ACCEPTED");
        // 0 means without limit: take_script() counts down only from a positive number.
        s.times = rule.value("times", 0);
        s.delay_ms = rule.value("delay_ms", 0);
        s.code = rule.value("code", "");
        s.description = rule.value("description", "");
        scripts_[number] = s;
    }
}

void Simulator::clear_scripts() {
    std::lock_guard lock(mutex_);
    scripts_.clear();
}

json Simulator::received() const {
    std::lock_guard lock(mutex_);
    // Returned as a copy made under the lock, so the caller can dump it while new requests are
    // being recorded.
    return received_;
}

// A rule for the number itself wins over "*", which is then neither used nor counted down. With
// times = 2 the first call leaves 1, the second reaches 0 and erases the rule, and the third finds
// "*" or gets a default Script.
Simulator::Script Simulator::take_script(const std::string& number) {
    std::lock_guard lock(mutex_);
    for (const std::string& key : {number, std::string("*")}) {
        auto it = scripts_.find(key);
        if (it == scripts_.end()) continue;
        // Copied before the erase below, which would leave `it` pointing at nothing.
        Script s = it->second;
        if (s.times > 0 && --it->second.times == 0) scripts_.erase(it);
        return s;
    }
    return {};
}

void Simulator::serve(httplib::Server& server) {
    server.set_keep_alive_max_count(100);
    server.set_tcp_nodelay(true);  // the answer's last piece is not held for an acknowledgement
    // Any POST path is taken, so a client can keep the path of the real service. The handler keeps
    // `this`: the simulator has to outlive the server.
    server.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
        const Answer a = handle(req.body);
        // Slept here, after handle() has let go of the mutex, so a slow answer does not hold up
        // the other requests.
        if (a.delay.count() > 0) std::this_thread::sleep_for(a.delay);
        res.status = a.status;
        res.set_content(a.body, a.content_type);
    });
}

Answer Simulator::handle(const std::string& request) {
    const auto doc = xml::Document::parse(request);
    if (!doc) return fault_answer("0306", "No se puede leer (parsear) el archivo XML");
    const std::string username = doc->text(local("Username"));
    const std::string password = doc->text(local("Password"));
    // "20123456789MODDATOS" splits into the RUC "20123456789" and the user "MODDATOS". A username
    // under 11 characters gives a short `ruc`, which the pattern below turns down.
    const std::string ruc = username.substr(0, 11), user = username.size() > 11 ? username.substr(11) : "";
    const auto account = options_.accounts.find(username);
    static const std::regex kRuc("[0-9]{11}");
    // Either the test user MODDATOS, which goes with any RUC of 11 digits, or an account from the
    // options, looked up by the whole username.
    const bool known =
        std::regex_match(ruc, kRuc) && ((user == "MODDATOS" && password == "moddatos") ||
                                        (account != options_.accounts.end() && account->second == password));
    if (!doc->texts(local("getStatusCdr")).empty()) {
        if (!known) return fault_answer("0102", "Usuario o contraseña incorrectos");
        return status_cdr(username, *doc);
    }
    if (!doc->texts(local("sendBill")).empty()) {
        const std::string file_name = doc->text("//*[local-name()='sendBill']/*[local-name()='fileName']");
        // "20123456789-01-F001-12.zip" gives "F001-12", the key a script is filed under. Leading
        // zeros stay as the file name has them, so the script must write them too. A name of
        // another shape gives an empty number, for which "*" still applies.
        const std::string number = [&] {
            std::smatch m;
            static const std::regex kName("[0-9]{11}-[0-9]{2}-([A-Z0-9]{4})-([0-9]{1,8})\\.zip");
            return std::regex_match(file_name, m, kName) ? m[1].str() + "-" + m[2].str() : std::string();
        }();
        // Taken before the credentials are looked at, so a request with a wrong password also uses
        // up one of the script's times.
        const Script script = take_script(number);
        Answer a;
        // The whole service is down, so this comes even before the credentials and the document is
        // not looked at.
        if (script.outcome == "DOWN") {
            a = {503, "Servicio no disponible", "text/plain; charset=utf-8"};
        } else {
            // Credentials first: SUNAT names nothing of the document to an unknown user.
            if (!known)
                a = fault_answer("0102", "Usuario o contraseña incorrectos");
            else if (script.outcome == "EXCEPTION")
                a = fault_answer(script.code.empty() ? "0130" : script.code,
                                 script.description.empty()
                                     ? "El sistema no puede responder su solicitud. Intente nuevamente o comuniquese "
                                       "con su Administrador"
                                     : script.description);
            else
                a = send_bill(username, file_name,
                              doc->text("//*[local-name()='sendBill']/*[local-name()='contentFile']"));
            // Only over an answer of 200: a fault found by send_bill() stands, whatever the script
            // says. An outcome with no branch of its own, such as ACCEPTED, leaves the answer of
            // send_bill() as it is.
            if (a.status == 200 && (script.outcome == "OBSERVED" || script.outcome == "REJECTED")) {
                // The document was good; the script decides what SUNAT says of it.
                const std::string name = file_name.substr(0, file_name.size() - 4);
                std::string issuer = name.substr(0, 11);
                const bool rejected = script.outcome == "REJECTED";
                // An observed document is still an accepted one, so its code stays 0 and the
                // remark goes in a note; the script's code counts only for a rejection.
                const std::string code = rejected ? (script.code.empty() ? "2800" : script.code) : "0";
                const std::string text = !script.description.empty() ? script.description
                                         : rejected ? "El comprobante fue rechazado por el simulador de SUNAT"
                                                    : "El comprobante numero " + number + ", ha sido aceptado";
                const std::vector<std::string> notes =
                    rejected
                        ? std::vector<std::string>{}
                        : std::vector<std::string>{"4252 - El dato ingresado como atributo @listName es incorrecto."};
                const std::string zip = cdr_zip(name, number, issuer, code, text, notes);
                std::lock_guard lock(mutex_);
                // send_bill() stored the document as accepted. A rejection takes it out, so the
                // number can be sent again and getStatusCdr does not find it; an observation
                // replaces the stored CDR, so a later query returns the one sent here. The count()
                // keeps operator[] from creating an entry.
                if (rejected)
                    accepted_.erase(name);
                else if (accepted_.count(name))
                    accepted_[name].cdr_zip = zip;
                a.body = cdr_answer(zip).body;
            }
        }
        // Taken in and answered, but the answer never reaches the sender.
        if (script.outcome == "LOST" && a.status == 200)
            a = {504, "Tiempo de espera agotado", "text/plain; charset=utf-8"};
        a.delay = std::chrono::milliseconds(script.delay_ms);
        // The earlier lock ended with its block, so the mutex is free here. The entry is written
        // before serve() sleeps, so a delayed document shows in received() before its sender has
        // the answer.
        std::lock_guard lock(mutex_);
        received_.push_back({{"file", file_name}, {"status", a.status}, {"outcome", script.outcome}});
        return a;
    }
    // Both names are recognised so that the sender learns what to use instead of reading "unknown
    // operation".
    if (!doc->texts(local("sendSummary")).empty() || !doc->texts(local("getStatus")).empty())
        return fault_answer("0200", "El simulador no atiende resumenes diarios: envie cada comprobante con sendBill");
    return fault_answer("0200", "Operacion desconocida");
}

// The checks go from the envelope inwards: file name, owner, ZIP, XML, schema, number, issuer,
// signature, repeat. Each of them ends in a fault and stores nothing. Only after them is a CDR
// made, and the date and the totals then decide its code.
Answer Simulator::send_bill(const std::string& username, const std::string& file_name, const std::string& content) {
    std::smatch m;
    // Narrower than the pattern in handle(): only types 01, 03 and 07, and a series that starts
    // with B or F, as in "20123456789-01-F001-12.zip".
    static const std::regex kFile("([0-9]{11})-(01|03|07)-([BF][A-Z0-9]{3})-([0-9]{1,8})\\.zip");
    if (!std::regex_match(file_name, m, kFile)) return fault_answer("0151", "El nombre del archivo ZIP es incorrecto");
    const std::string ruc = m[1], type = m[2], series = m[3], correlative = m[4];
    const std::string name = file_name.substr(0, file_name.size() - 4);
    if (ruc != username.substr(0, 11))
        return fault_answer("0154", "El RUC del archivo no corresponde al RUC del usuario");
    const auto zip = core::from_base64(content);
    if (!zip) return fault_answer("0155", "El archivo ZIP esta vacio");
    std::vector<core::ZipEntry> entries;
    try {
        entries = core::zip_entries(*zip, kMaxDocumentBytes);
    } catch (const UserError&) {
        return fault_answer("0156", "El archivo ZIP esta corrupto");
    }
    // Exactly one entry, named like the ZIP: "20123456789-01-F001-12.zip" must hold
    // "20123456789-01-F001-12.xml" and nothing else, not even a folder entry.
    if (entries.size() != 1 || entries[0].name != name + ".xml")
        return fault_answer("0157", "El archivo ZIP debe contener un solo XML con el nombre del archivo");
    const std::string& text = entries[0].data;
    const auto doc = xml::Document::parse(text);
    if (!doc) return fault_answer("0306", "No se puede leer (parsear) el archivo XML");
    const std::string root = doc->root_name();
    // The first half refuses a 07 that is not a CreditNote and a CreditNote under 01 or 03; the
    // second refuses any other root, which under 01 would pass the first.
    if ((type == "07") != (root == "CreditNote") || (root != "Invoice" && root != "CreditNote"))
        return fault_answer("0306", "El tipo de documento no corresponde al nombre del archivo");
    // Without a schemas folder this step is skipped and the other checks still run.
    if (!options_.schemas_dir.empty()) {
        const std::string xsd =
            options_.schemas_dir + "/maindoc/UBL-" + (root == "Invoice" ? "Invoice" : "CreditNote") + "-2.1.xsd";
        if (const auto problem = doc->schema_problem(xsd))
            return fault_answer("0306", "El XML no cumple el esquema UBL 2.1: " + *problem);
    }
    // Drops leading zeros: "00000012" gives F001-12. The XML may carry either form in its ID, so
    // F001-00000012 and F001-12 both pass for that file. Eight digits at most, so stoll cannot
    // overflow.
    const std::string number = series + "-" + std::to_string(std::stoll(correlative));
    const std::string id = doc->text("/*/*[local-name()='ID']");
    if (id != series + "-" + correlative && id != number)
        return fault_answer(
            "1035", "Numero de serie del nombre del archivo no coincide con el consignado en el contenido del XML");
    const std::string issuer = doc->text(
        "//*[local-name()='AccountingSupplierParty']//*[local-name()='PartyIdentification']/*[local-name()='ID']");
    if (issuer != ruc)
        return fault_answer(
            "1034",
            "Numero de RUC del nombre del archivo no coincide con el consignado en el contenido del archivo XML");
    // Checked over the parsed document, once its number and issuer are known to match the file
    // name.
    if (!doc->signature_verifies()) return fault_answer("2335", "El documento electronico ingresado ha sido alterado");

    {
        // Whatever it holds, a number SUNAT has is not taken again; its CDR is asked with getStatusCdr.
        std::lock_guard lock(mutex_);
        // The key is the file name without ".zip". The lock covers just this look, so it is not
        // held while the CDR is signed.
        if (accepted_.count(name))
            return fault_answer("1033", "El comprobante fue registrado previamente con otros datos");
    }

    // "0" is acceptance. Any other code set below still gives a signed CDR, but one that rejects.
    std::string code = "0";
    std::string description = std::string(type == "01"   ? "La Factura numero "
                                          : type == "03" ? "La Boleta numero "
                                                         : "La Nota de Credito numero ") +
                              number + ", ha sido aceptada";
    // A factura has three days: after that SUNAT refuses it.
    const std::string issued = doc->text("/*/*[local-name()='IssueDate']");
    if (type == "01" && !issued.empty()) {
        // Days written year first compare correctly as text. With factura_days at 3, on the 10th
        // the limit is the 7th: issued on the 7th passes, on the 6th gets 2108. Lima has no summer
        // time, so 24 hours are always one day there.
        const std::string limit =
            core::lima_day(core::from_millis(now() / 1000) - std::chrono::hours(24 * options_.factura_days));
        if (issued < limit) {
            code = "2108";
            description = "Presentacion fuera de fecha";
        }
    }
    // Skipped when the date has already failed: the CDR carries one code, and the first reason
    // stands.
    if (code == "0") {
        // The totals: the lines add up to the document's value, and value plus tax to its total.
        money::Cents lines = 0;
        bool readable = true;
        for (const auto& t : doc->texts("/*/*[local-name()='InvoiceLine' or "
                                        "local-name()='CreditNoteLine']/*[local-name()='LineExtensionAmount']")) {
            const auto c = cents(t);
            // One unreadable line spoils the whole sum, even though it adds 0 and the loop goes
            // on.
            readable = readable && c.has_value();
            lines += c.value_or(0);
        }
        const auto value =
            cents(doc->text("/*/*[local-name()='LegalMonetaryTotal']/*[local-name()='LineExtensionAmount']"));
        const auto tax = cents(doc->text("/*/*[local-name()='TaxTotal']/*[local-name()='TaxAmount']"));
        const auto inclusive =
            cents(doc->text("/*/*[local-name()='LegalMonetaryTotal']/*[local-name()='TaxInclusiveAmount']"));
        // Exact to the cent. Lines of 84.75 and 15.25 with a value of 100.00, a tax of 18.00 and a
        // total of 118.00 pass; a total of 117.99 gives 2508. The optionals are tested first, so
        // none is read while empty.
        if (!readable || !value || !tax || !inclusive || lines != *value || *value + *tax != *inclusive) {
            code = "2508";
            description = "La sumatoria de los valores de venta no coincide con los totales del comprobante";
        }
    }
    const std::string zip_cdr = cdr_zip(name, number, ruc, code, description, {});
    // A document rejected for its date or totals is not kept: it can be sent again under the same
    // name, and getStatusCdr does not find it.
    if (code == "0") {
        std::lock_guard lock(mutex_);
        accepted_[name] = {zip_cdr};
    }
    return cdr_answer(zip_cdr);
}

Answer Simulator::status_cdr(const std::string& username, const xml::Document& request) {
    const auto param = [&](const char* name) {
        return request.text(std::string("//*[local-name()='getStatusCdr']/*[local-name()='") + name + "']");
    };
    const std::string ruc = param("rucComprobante"), type = param("tipoComprobante"),
                      series = param("serieComprobante"), number = param("numeroComprobante");
    static const std::regex kNumber("[0-9]{1,8}");
    // "Does not exist" is the answer unless a branch below changes it, so a number that is not 1
    // to 8 digits gets it too.
    std::string code = "0011", text = "El comprobante de pago electronico no existe", zip;
    // Checked before the table, so a caller learns nothing about the documents of another RUC.
    if (ruc != username.substr(0, 11)) {
        code = "0012";
        text = "El comprobante no pertenece al contribuyente";
    } else if (std::regex_match(number, kNumber)) {
        // Builds the key send_bill() stores under, with the number stripped of leading zeros:
        // "00000012" finds the document sent as "...-12.zip".
        const std::string name = ruc + "-" + type + "-" + series + "-" + std::to_string(std::stoll(number));
        std::lock_guard lock(mutex_);
        if (const auto it = accepted_.find(name); it != accepted_.end()) {
            code = "0004";
            text = "La constancia existe";
            zip = it->second.cdr_zip;
        }
    }
    {
        // A lock of its own, taken after the lookup's has ended; the number is recorded as it was
        // asked.
        std::lock_guard lock(mutex_);
        received_.push_back({{"file", ruc + "-" + type + "-" + series + "-" + number},
                             {"operation", "getStatusCdr"},
                             {"statusCode", code}});
    }
    std::string body = "<ns2:getStatusCdrResponse xmlns:ns2=\"http://service.sunat.gob.pe\"><statusCdr>";
    // Left out altogether when there is no CDR, so a client sees no empty content. The body holds
    // only fixed texts and base64, so nothing needs escaping.
    if (!zip.empty())
        body += "<content>" + core::to_base64(reinterpret_cast<const unsigned char*>(zip.data()), zip.size()) +
                "</content>";
    body += "<statusCode>" + code + "</statusCode><statusMessage>" + text +
            "</statusMessage></statusCdr></ns2:getStatusCdrResponse>";
    return {200, cloud::soap::envelope(body)};
}

// Builds the answer document, signs it and packs it. `name` is the file name without its ending
// and `number` the short form such as F001-12. The leaves are written in the order the UBL schema
// sets, so a new one has to go in its own place.
std::string Simulator::cdr_zip(const std::string& name, const std::string& number, const std::string& issuer,
                               const std::string& code, const std::string& description,
                               const std::vector<std::string>& notes) {
    using einvoice::ublNamespace;
    // Read without a check because iso_utc() has just written the text being parsed.
    const auto [day, time] = *einvoice::limaDateTime(core::iso_utc(core::from_millis(now() / 1000)));
    einvoice::XmlWriter w;
    w.open("ar:ApplicationResponse", {{"xmlns:ar", ublNamespace("ApplicationResponse-2")},
                                      {"xmlns:cac", ublNamespace("CommonAggregateComponents-2")},
                                      {"xmlns:cbc", ublNamespace("CommonBasicComponents-2")},
                                      {"xmlns:ext", ublNamespace("CommonExtensionComponents-2")}});
    w.open("ext:UBLExtensions");
    w.open("ext:UBLExtension");
    // Left empty for now: sign() puts the signature inside this element at the end.
    w.open("ext:ExtensionContent");
    w.close();
    w.close();
    w.close();
    w.leaf("cbc:UBLVersionID", "2.0");
    w.leaf("cbc:CustomizationID", "1.0");
    w.leaf("cbc:ID", std::to_string(now() / 1000));
    w.leaf("cbc:IssueDate", day);
    w.leaf("cbc:IssueTime", time);
    w.leaf("cbc:ResponseDate", day);
    w.leaf("cbc:ResponseTime", time);
    // Notes carry the observations and come before the parties; with none, no element is written.
    for (const auto& note : notes) w.leaf("cbc:Note", note);
    w.open("cac:SenderParty");
    w.open("cac:PartyIdentification");
    w.leaf("cbc:ID", kSunatRuc);
    w.close();
    w.close();
    w.open("cac:ReceiverParty");
    w.open("cac:PartyIdentification");
    // The RUC of the business that sent the document: the CDR is addressed to it.
    w.leaf("cbc:ID", issuer);
    w.close();
    w.close();
    w.open("cac:DocumentResponse");
    w.open("cac:Response");
    w.leaf("cbc:ReferenceID", number);
    w.leaf("cbc:ResponseCode", code);
    w.leaf("cbc:Description", description);
    w.close();
    w.open("cac:DocumentReference");
    w.leaf("cbc:ID", number);
    w.close();
    w.close();
    w.close();
    auto doc = xml::Document::parse(w.document());
    // Last, because any change after signing would break the signature; the text is serialised
    // from the signed document, not from the writer.
    doc->sign("ExtensionContent", *cdr_key_);
    // "20123456789-01-F001-12" is packed as "R-20123456789-01-F001-12.xml".
    return core::zip_archive({{"R-" + name + ".xml", doc->serialised()}});
}

}  // namespace tiquel::sunat_sim
