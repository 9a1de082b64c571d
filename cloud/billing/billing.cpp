/*
 * Issues electronic invoices, boletas and credit notes for the tills, and keeps each store's
 * billing data, certificate and copies of the tills' queues. document builds a signed document, or
 * takes one the till signed, stores it with its answer under the idempotency key, and only after
 * that transaction gives it to sender_. company_config has to create the store's row before
 * company_certificate can fill in the certificate that document and signing_key need. Private keys
 * and SOL passwords are stored sealed with sealing_key. Company calls go through admin_refusal,
 * while tills' calls require an approved device.
 */
#include "billing/billing.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <regex>
#include <set>
#include <unordered_map>
#include <variant>

#include "auth/tokens.hpp"
#include "billing/certificate.hpp"
#include "billing/xml_tools.hpp"
#include "core/clock.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/random.hpp"
#include "core/ruc.hpp"
#include "core/sealed.hpp"
#include "core/text.hpp"
#include "einvoice/outbox.hpp"
#include "einvoice/signed_invoice.hpp"
#include "money/money.hpp"
#include "sql_lists.hpp"
#include "time.hpp"

namespace tiquel::cloud {

using nlohmann::json;

namespace {

constexpr const char* kNoSession = "Inicie sesion con la cuenta del negocio para cambiar la facturacion";
// Used alone and also as the start of longer messages, so it carries no final stop.
constexpr const char* kNotRegistered = "La tienda no esta registrada en el servicio de facturacion";

// A missing member, one that is not text, and an `o` that is not an object all give "". Callers
// can therefore read first and judge the value afterwards, without exceptions.
std::string text_at(const json& o, const char* name) {
    const auto it = o.find(name);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool in(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Each pattern compiled once per thread (the patterns are this file's literals).
bool matches(const std::string& text, const char* pattern) {
    // The key is the pointer, not the characters it points to. A pattern built at run time in a
    // reused buffer would find the regex of an earlier one, so pass literals only. Being per
    // thread, the map needs no lock.
    thread_local std::unordered_map<const char*, std::regex> compiled;
    auto it = compiled.find(pattern);
    if (it == compiled.end()) it = compiled.emplace(pattern, std::regex(pattern)).first;
    // regex_match needs the whole text to fit, so the patterns carry no anchors.
    return std::regex_match(text, it->second);
}

// A decimal amount as the device writes it: digits, at most one point.
bool decimal_text(const json& v, bool positive) {
    if (!v.is_string()) return false;
    const std::string s = v.get<std::string>();
    // Up to 12 digits before the point and 10 after. The sign is let through here and refused by
    // both returns below.
    if (!matches(s, "-?[0-9]{1,12}(\\.[0-9]{1,10})?")) return false;
    // Greater than zero means having some digit other than 0: "0.00" is refused and "0.05" passes
    // because of its 5. When `positive` is false, zero is accepted too.
    if (positive) return s[0] != '-' && s.find_first_not_of("0.") != std::string::npos;
    return s[0] != '-';
}

// Text a document may carry: none of the control characters XML refuses, within its length.
void check_text(std::map<std::string, std::string>& problems, const std::string& field, const json& v, std::size_t max,
                bool required) {
    // An optional field may be absent or null; a required one that is null falls to the next test
    // and is reported as not being text.
    if (v.is_null() && !required) return;
    if (!v.is_string()) {
        problems[field] = "debe ser texto";
        return;
    }
    const std::string s = v.get<std::string>();
    // One problem is kept per field, the first that holds. The length is measured with utf8_length
    // rather than size(), because the limits are in characters and an accented letter takes two
    // bytes in UTF-8.
    if (required && core::trim(s).empty())
        problems[field] = "no puede estar vacio";
    else if (core::has_control(s))
        problems[field] = "tiene caracteres de control";
    else if (core::utf8_length(s) > max)
        problems[field] = "tiene mas de " + std::to_string(max) + " caracteres";
}

// A missing member gives a shared null, so checks can ask its type without looking for it first.
// Otherwise the reference points into `o` and must not outlive it.
const json& field(const json& o, const char* name) {
    static const json kNull;
    const auto it = o.find(name);
    return it == o.end() ? kNull : *it;
}

// Reads the row by position, in the order of kCompanyColumns. sol_configured says only that a SOL
// user and a sealed password are both there; neither value is answered. An environment other than
// PRODUCCION or SIMULACION is shown as BETA.
json company_answer(const Row& r) {
    const std::string environment = as_text(r[9]);
    return {{"ruc", as_text(r[0])},
            {"legal_name", as_text(r[1])},
            {"trade_name", as_text(r[2])},
            {"address_line", as_text(r[3])},
            {"ubigeo", as_text(r[4])},
            {"department", as_text(r[5])},
            {"province", as_text(r[6])},
            {"district", as_text(r[7])},
            {"establishment_code", as_text(r[8]).empty() ? std::string("0000") : as_text(r[8])},
            {"environment", environment == "PRODUCCION" || environment == "SIMULACION" ? environment : "BETA"},
            {"sol_configured", !as_text(r[10]).empty() && r[11].has_value()}};
}

// The order matters: company_answer reads these by index and company_config takes the environment
// from position 9. Add new columns at the end.
constexpr const char* kCompanyColumns =
    "ruc, legal_name, trade_name, address_line, ubigeo, department, province, district, establishment_code, "
    "environment, sol_user, sol_password_sealed";

// The limit document gives send_claimed for the attempt made while the till is waiting for its
// answer.
constexpr long kQuickSendSeconds = 15;

// Whether the document's way ended, as the tills read the service's status.
bool final_status(const std::string& status) {
    // A status that storedStatus does not recognise counts as not final, so the till gets 202 and
    // not 200.
    const auto stored = einvoice::storedStatus(status);
    return stored && stored->final;
}

// Takes no sign and gives nothing for text that is not a plain decimal. Totals are compared
// through it as cents, not as text, since the same amount can be written with more or fewer
// decimals.
std::optional<money::Cents> cents_of(const std::string& text) {
    if (!matches(text, "[0-9]{1,12}(\\.[0-9]{1,10})?")) return std::nullopt;
    return money::centsFromText(text);
}

// The till's own signed document, checked against its request: the signature with the store's
// certificate, the issuer, the type, the number and the total.
std::variant<HttpAnswer, einvoice::SignedDocument> device_signed(const json& body, const std::string& ruc,
                                                                 const std::string& certificate) {
    // Every refusal below is a 422 naming the same field, with the reason as its text.
    const auto refuse = [](const std::string& why) {
        return api_error(422, "El comprobante firmado en la caja no es valido", {{"xml_signed_base64", why}});
    };
    // The request check allows line breaks inside the Base64, so they are dropped before decoding.
    std::string compact;
    for (char c : text_at(body, "xml_signed_base64"))
        if (c != '\n' && c != '\r') compact += c;
    const auto bytes = core::from_base64(compact);
    if (!bytes) return refuse("no es Base64");
    const auto doc = xml::Document::parse(*bytes);
    // Only an Invoice root is taken, in line with the types 01 and 03 that a register-signed
    // request may have.
    if (!doc || doc->root_name() != "Invoice") return refuse("no es una factura o boleta UBL");
    // This is checked before any field is read from the XML. It is given no certificate to compare
    // with, so whose signature it is gets settled by the next step.
    if (!doc->signature_verifies()) return refuse("su firma no es valida");
    std::string signed_with;
    // Whitespace goes out first, so that a certificate wrapped over several lines in the XML still
    // equals the stored text.
    for (char c : doc->text("//*[local-name()='X509Certificate']"))
        if (!std::isspace(static_cast<unsigned char>(c))) signed_with += c;
    if (signed_with != certificate) return refuse("no esta firmado con el certificado de la tienda");
    if (doc->text("//*[local-name()='AccountingSupplierParty']//*[local-name()='PartyIdentification']/"
                  "*[local-name()='ID']") != ruc)
        return refuse("su emisor no es la tienda");
    const std::string type = text_at(body, "document_type");
    if (doc->text("/*/*[local-name()='InvoiceTypeCode']") != type) return refuse("su tipo no es el de la solicitud");
    // to_string writes no leading zeros, so series F001 with correlative 123 must appear in the
    // XML as "F001-123"; "F001-00000123" is refused.
    const std::string series = text_at(body, "series"),
                      correlative = std::to_string(body["correlative"].get<long long>());
    if (doc->text("/*/*[local-name()='ID']") != series + "-" + correlative)
        return refuse("su numero no es el de la solicitud");
    const std::string total = doc->text("/*/*[local-name()='LegalMonetaryTotal']/*[local-name()='PayableAmount']");
    const auto expected = cents_of(text_at(body, "pos_total"));
    // Both totals must be readable before they are compared; an unreadable one is refused like a
    // different one.
    if (!cents_of(total) || !expected || *cents_of(total) != *expected)
        return refuse("su total no es el de la solicitud");
    einvoice::SignedDocument d;
    // The decoded bytes are kept exactly as they came: writing the parsed document out again could
    // change them and break the signature.
    d.xml = *bytes;
    d.digestValue = doc->text("//*[local-name()='DigestValue']");
    // On a const json, operator[] requires the member to exist. It does here because document
    // refuses the request earlier when `customer` is not an object; `correlative` above relies on
    // the same check.
    const json& customer = body["customer"];
    // The tax, total, date and digest come from the signed XML, and the customer's document from
    // the request.
    d.qrText = einvoice::qrText(
        {ruc, type, series, correlative, doc->text("/*/*[local-name()='TaxTotal']/*[local-name()='TaxAmount']"), total,
         doc->text("/*/*[local-name()='IssueDate']"), std::string(core::trim(text_at(customer, "document_type"))),
         std::string(core::trim(text_at(customer, "document_number"))), d.digestValue});
    return d;
}

HttpAnswer ok(int status, const json& body) { return {status, core::answer_text(body), {}}; }

}  // namespace

// Without field problems the answer has no "fields" member at all, rather than an empty one.
HttpAnswer api_error(int status, const std::string& message, const std::map<std::string, std::string>& fields) {
    json error = {{"message", message}};
    if (!fields.empty()) error["fields"] = fields;
    return {status, core::answer_text(json{{"error", error}}), {}};
}

// Gathers the problems of the whole request, keyed by the path of the field, instead of stopping
// at the first; an empty map means it can be used. The later steps read members such as
// `correlative` without testing them again, so a check loosened here must be made up for there.
std::map<std::string, std::string> document_request_problems(const std::string& kind, const json& b) {
    std::map<std::string, std::string> p;
    const std::string type = text_at(b, "document_type");
    // The last case serves register-signed, which may carry an invoice or a boleta. document has
    // already turned away kinds outside the four it knows.
    const std::set<std::string> types = kind == "invoice"       ? std::set<std::string>{"01"}
                                        : kind == "boleta"      ? std::set<std::string>{"03"}
                                        : kind == "credit-note" ? std::set<std::string>{"07"}
                                                                : std::set<std::string>{"01", "03"};
    if (!types.count(type)) p["document_type"] = "no corresponde a la operacion " + kind;
    const std::string key = text_at(b, "idempotency_key");
    // The prefix must be "sale-" or "note-", followed by 1 to 100 characters of the listed set.
    if (!matches(key, "(sale|note)-[A-Za-z0-9_.:-]{1,100}")) p["idempotency_key"] = "no es valida";
    const std::string series = text_at(b, "series");
    // A till of a store in simulation numbers both kinds with its "S" series.
    const bool simulation_series = matches(series, "S[0-9A-Z]{3}") && type != "07";
    // F001 fits type 01 and B001 fits type 03, while a credit note (07) may use either letter.
    // S001 passes for 01 and 03 but not for 07.
    if (!simulation_series && (!matches(series, "[BF][0-9A-Z]{3}") || (type == "01" && series[0] != 'F') ||
                               ((type == "03") && series[0] != 'B')))
        p["series"] = "no es una serie de este tipo de comprobante";
    const json& correlative = field(b, "correlative");
    // The type is tested first because get on a text would throw. The upper limit keeps the number
    // within eight digits.
    if (!correlative.is_number_integer() || correlative.get<long long>() < 1 || correlative.get<long long>() > 99999999)
        p["correlative"] = "debe ser un numero entre 1 y 99999999";
    if (!matches(text_at(b, "issue_date"), "20[0-9]{2}-[01][0-9]-[0-3][0-9]")) p["issue_date"] = "no es una fecha";
    if (!matches(text_at(b, "issue_time"), "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")) p["issue_time"] = "no es una hora";
    if (text_at(b, "currency") != "PEN") p["currency"] = "debe ser PEN";
    // Zero is a valid total; a negative one is not.
    if (!decimal_text(field(b, "pos_total"), false)) p["pos_total"] = "no es un importe";
    if (!matches(text_at(b, "igv_rate"), "[0-9]{1,2}(\\.[0-9]{1,2})?")) p["igv_rate"] = "no es una tasa";
    const json& customer = field(b, "customer");
    if (!customer.is_object()) {
        p["customer"] = "falta el cliente";
    } else {
        const std::string doc = text_at(customer, "document_type");
        if (!in({"-", "0", "1", "4", "6", "7", "A"}, doc)) p["customer.document_type"] = "no es un tipo de documento";
        // An invoice is accepted only for a customer with document type 6 and a RUC that passes
        // isValidRuc. Other types of document skip this test.
        if (type == "01" && (doc != "6" || !core::isValidRuc(text_at(customer, "document_number"))))
            p["customer.document_number"] = "una factura necesita el RUC valido del cliente";
        // Writes to the same key as the RUC test above, so when both fail this message is the one
        // that stays: an invoice with an empty number is reported as empty.
        check_text(p, "customer.document_number", field(customer, "document_number"), 15, true);
        check_text(p, "customer.name", field(customer, "name"), 200, true);
    }
    const json& items = field(b, "items");
    // The count is limited before the loop, so an oversized request is refused without checking
    // its lines one by one.
    if (!items.is_array() || items.empty() || items.size() > 1000) {
        p["items"] = "debe tener entre 1 y 1000 lineas";
    } else {
        for (std::size_t i = 0; i < items.size(); ++i) {
            const json& item = items[i];
            // Counted from 0, so a wrong unit in the third line is reported as "items[2].unit".
            const std::string at = "items[" + std::to_string(i) + "]";
            if (!item.is_object()) {
                // One problem stands for the whole line, since it has no fields to look at; the
                // remaining lines are still checked.
                p[at] = "no es una linea";
                continue;
            }
            check_text(p, at + ".description", field(item, "description"), 500, true);
            check_text(p, at + ".code", field(item, "code"), 30, false);
            if (!in({"NIU", "ZZ"}, text_at(item, "unit"))) p[at + ".unit"] = "debe ser NIU o ZZ";
            // The quantity must be above zero, while the price and the amount below may be zero.
            if (!decimal_text(field(item, "quantity"), true)) p[at + ".quantity"] = "debe ser mayor que cero";
            if (!decimal_text(field(item, "unit_price_with_tax"), false))
                p[at + ".unit_price_with_tax"] = "no es un importe";
            if (!decimal_text(field(item, "amount_with_tax"), false)) p[at + ".amount_with_tax"] = "no es un importe";
            // A line without a discount leaves the member out; sending "0.00" is refused.
            if (item.contains("discount") && !decimal_text(item["discount"], true))
                p[at + ".discount"] = "debe ser mayor que cero";
            // Optional in the same way, but once present it must be text of exactly eight digits,
            // so an explicit null is refused.
            if (item.contains("sunat_product_code") && !matches(text_at(item, "sunat_product_code"), "[0-9]{8}"))
                p[at + ".sunat_product_code"] = "debe tener 8 digitos";
        }
    }
    // A credit note must also name the document it cancels, with 6 to 8 digits after the series:
    // "B001-000045" passes and "B001-45" does not.
    if (kind == "credit-note") {
        const json& ref = field(b, "reference");
        if (!ref.is_object() || !in({"01", "03"}, text_at(ref, "document_type")) ||
            !matches(text_at(ref, "document_number"), "[BF][0-9A-Z]{3}-[0-9]{6,8}"))
            p["reference"] = "no nombra el comprobante anulado";
        else
            check_text(p, "reference.reason_description", field(ref, "reason_description"), 250, true);
    }
    // Only the alphabet is tested here. Decoding it and proving the signature wait for
    // device_signed, which needs the store's RUC and certificate from the database.
    if (kind == "register-signed") {
        const std::string xml = text_at(b, "xml_signed_base64");
        if (xml.empty() || !matches(xml, "[A-Za-z0-9+/=\\r\\n]+")) p["xml_signed_base64"] = "falta el XML firmado";
    }
    return p;
}

// Keeps one opened signer per store in signers_, next to the sealed key it came from. A different
// key_sealed, as after a new certificate is uploaded, makes it open the key again. The lock is
// held while opening, so requests arriving together do not repeat the work. The signer is returned
// by value, and so can be used once the lock is released.
einvoice::Signer BillingService::company_signer(const std::string& store, const std::string& key_sealed,
                                                const std::string& certificate) {
    std::lock_guard lock(signers_mutex_);
    auto it = signers_.find(store);
    // Opened once per certificate: reading a key is most of what signing costs.
    if (it == signers_.end() || it->second.first != key_sealed) {
        const auto sealed = core::from_base64(key_sealed);
        // Text that is not Base64 and a seal that does not open both end in the exception below:
        // without its key the store cannot sign.
        auto pkcs8 = sealed ? core::open_sealed(sealing_key(), *sealed) : std::nullopt;
        if (!pkcs8) throw std::runtime_error("la llave del certificado de " + store + " no se pudo abrir");
        // Replaces the store's earlier entry, so the signer of a superseded certificate does not
        // stay in the cache. The opened key is moved into the signer.
        it =
            signers_
                .insert_or_assign(store, std::pair{key_sealed, einvoice::opensslSigner(std::move(*pkcs8), certificate)})
                .first;
    }
    return it->second.second;
}

// The label and the secret must stay the same for what is already stored to open again: both the
// certificate keys and the SOL passwords are sealed with this key.
std::string BillingService::sealing_key() const {
    return core::sealing_key("tiquel:facturacion:", ctx_.settings.jwt_secret);
}

// Answers 200 when the document's way has ended and 202 when it is taken but still on its way. A
// 503 marks what the store or the service still lacks, so the till can keep the document waiting,
// and the 4xx answers refuse the request itself.
HttpAnswer BillingService::document(const Caller& caller, const std::string& kind, const json& body) {
    if (!in({"boleta", "invoice", "credit-note", "register-signed"}, kind))
        return api_error(404, "No existe la operacion de facturacion " + core::utf8_prefix(kind, 40));
    if (!caller.device_id || caller.device_status != "APPROVED")
        return api_error(401, "Este equipo no esta autorizado para emitir comprobantes");
    if (!body.is_object()) return api_error(422, "La solicitud debe ser un objeto JSON");
    const std::string company = text_at(body, "company_id");
    // Worked out before the transaction because it needs no database, but reported only once the
    // store is known to be within the device's reach.
    const auto problems = document_request_problems(kind, body);

    const std::string key = text_at(body, "idempotency_key");
    // nlohmann::json keeps members sorted by name, so the same request with its members in another
    // order gives the same hash, while any changed value gives a different one.
    const std::string hash = sha256_hex(body.dump());
    std::optional<HttpAnswer> out;
    bool to_send = false;
    SunatSender::Claimed sending;
    ctx_.engine.transaction([&](Tx& tx) {
        // Cleared first, so that if this body is run again nothing remains from the earlier run.
        out.reset();
        to_send = false;
        // Whose store it is comes before what is wrong with the request.
        if (company.empty() || !in(tenants_in_reach(tx, caller), company)) {
            out = api_error(403, "La tienda del comprobante no pertenece al negocio de este equipo");
            return;
        }
        if (!problems.empty()) {
            out = api_error(422, "El comprobante tiene datos no validos", problems);
            return;
        }
        // A repeated request gets the document's answer as it stands now: a lost answer
        // never makes a second document.
        const auto seen = tx.query(
            "SELECT request_hash, answer, status FROM sunat_documents WHERE tenant_id = ? AND idempotency_key = ?",
            {company, key});
        if (!seen.empty()) {
            // The hash tells a retry from another document under the same key. The retry gets the
            // stored answer with a code chosen from the present status; the other gets 409.
            if (as_text(seen[0][0]) != hash)
                out = api_error(409, "La clave " + key + " ya se uso para otro comprobante");
            else
                out = HttpAnswer{final_status(as_text(seen[0][2])) ? 200 : 202, as_text(seen[0][1]), {}};
            return;
        }
        const auto rows = tx.query(
            "SELECT ruc, legal_name, trade_name, address_line, ubigeo, department, province, district, "
            "establishment_code, environment, certificate_der, key_sealed, sol_user, sol_password_sealed FROM "
            "sunat_companies WHERE tenant_id = ?",
            {company});
        // Both wait on the device, counted and paused, until the business completes its registration.
        if (rows.empty()) {
            out = api_error(503,
                            std::string(kNotRegistered) + ": registre sus datos en Ajustes, Facturacion electronica");
            return;
        }
        // Read by position below: 0 to 8 describe the issuer, 9 is the environment, 10 the
        // certificate, 11 its sealed key, and 12 and 13 the SOL user and sealed password.
        const Row& r = rows[0];
        // company_config creates the row without a certificate, so a registered store can still
        // lack one.
        if (!r[10] || !r[11]) {
            out = api_error(503, "El servicio de facturacion aun no tiene el certificado digital de la tienda");
            return;
        }
        // Without SUNAT's address for the store's environment the document is not taken: it
        // stays pending on the till, never answered as if it had gone.
        const bool will_simulate = as_text(r[9]) == "SIMULACION" || text_at(body, "series").rfind('S', 0) == 0;
        // Whatever is not PRODUCCION gets the beta address. For a simulated document the address
        // is not needed and may be empty.
        const std::string& sunat_url =
            as_text(r[9]) == "PRODUCCION" ? ctx_.settings.sunat_production_url : ctx_.settings.sunat_beta_url;
        if (!will_simulate && sunat_url.empty()) {
            out = api_error(503, "El servicio de facturacion no tiene la direccion de SUNAT para " +
                                     std::string(as_text(r[9]) == "PRODUCCION" ? "Produccion" : "Pruebas (BETA)") +
                                     ": el comprobante espera");
            return;
        }
        einvoice::SignedDocument doc;
        if (kind == "register-signed") {
            // Signed on the till (also offline): kept as it was signed, once it proves to be this request's.
            auto checked = device_signed(body, as_text(r[0]), as_text(r[10]));
            if (auto* refused = std::get_if<HttpAnswer>(&checked)) {
                // Nothing has been stored at this point, so a corrected request can come back
                // under the same key. The same holds for the other refusals in this transaction.
                out = *refused;
                return;
            }
            doc = std::get<einvoice::SignedDocument>(std::move(checked));
        } else {
            const einvoice::Signer signer = company_signer(company, as_text(r[11]), as_text(r[10]));
            // The issuer's data come from the store's row and not from the request; only the tax
            // rate is the till's.
            const einvoice::Issuer issuer{
                as_text(r[0]), as_text(r[1]), as_text(r[2]), as_text(r[3]), as_text(r[4]),
                as_text(r[5]), as_text(r[6]), as_text(r[7]), as_text(r[8]), text_at(body, "igv_rate")};
            try {
                // Only DeviceSigningUnsupported becomes an answer here; any other exception leaves
                // this method.
                doc = einvoice::buildServiceDocument(body, issuer, signer);
            } catch (const einvoice::DeviceSigningUnsupported& e) {
                // What this service cannot issue yet waits, so that a later version issues it.
                std::string reason = e.what();
                // Drops an opening that speaks of the till, since here it is the service that
                // cannot issue. "La caja no firma X: Y" becomes "Y"; a text without that opening
                // or without ": " stays whole.
                if (const auto colon = reason.find(": ");
                    reason.rfind("La caja no firma", 0) == 0 && colon != std::string::npos)
                    reason = reason.substr(colon + 2);
                out = api_error(503, "El servicio de facturacion aun no emite este comprobante: " + reason);
                return;
            }
        }
        const std::string environment = as_text(r[9]);
        // An "S" document is a simulation whatever the store is in now: it never goes to SUNAT.
        const bool simulated = environment == "SIMULACION" || text_at(body, "series").rfind('S', 0) == 0;
        const std::string status = simulated ? "SIMULADO" : "SIGNED_PENDING_SEND";
        // This same text is stored in the row, so a repeated request receives the XML, digest and
        // QR of the first one rather than a newly signed document.
        const json answer = {
            {"status", status},
            {"digest_value", doc.digestValue},
            {"qr_text", doc.qrText},
            {"xml_signed_base64",
             core::to_base64(reinterpret_cast<const unsigned char*>(doc.xml.data()), doc.xml.size())},
            {"sunat_response",
             {{"code", simulated ? "0" : ""},
              {"description", simulated ? "Simulacion: no se envio a SUNAT" : "Firmado; pendiente de envio a SUNAT"}}}};
        const auto now = ctx_.now();
        // The row is written before anything goes to SUNAT, so a document that was sent always has
        // its record. Its next attempt is set one lease ahead, which leaves the quick send time to
        // finish. A simulated document has no next attempt at all.
        tx.query(
            "INSERT INTO sunat_documents (tenant_id, idempotency_key, kind, request_hash, series, correlative, status, "
            "answer, environment, xml, next_attempt_at, device_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, "
            "?, ?, ?, ?, ?, ?, ?, ?)",
            {company, key, kind, hash, text_at(body, "series"), integer(body["correlative"].get<std::int64_t>()),
             status, answer.dump(), environment, doc.xml,
             // Taken for sending by this request already: the queue leaves it alone meanwhile.
             simulated ? kNull : integer(now + SunatSender::kLeaseMicros), *caller.device_id, integer(now),
             integer(now)});
        out = ok(simulated ? 200 : 202, answer);
        to_send = !simulated;
        // Copies everything the send needs, because the rows read here are gone once the
        // transaction ends.
        if (to_send)
            sending = SunatSender::Claimed{company,
                                           key,
                                           kind,
                                           environment,
                                           doc.xml,
                                           text_at(body, "series"),
                                           body["correlative"].get<long long>(),
                                           0,
                                           answer.dump(),
                                           as_text(r[0]),
                                           as_text(r[12]),
                                           as_text(r[13])};
    });
    // SUNAT asked at once: when it answers quickly the till shows the outcome on its receipt;
    // otherwise the document waits its turn in the queue.
    if (to_send) {
        // Done after the transaction, so that a slow reply from SUNAT does not keep it open.
        const auto delivered = sender_.send_claimed(sending, kQuickSendSeconds);
        // Without a reply in time, `out` keeps the 202 prepared above and the till sees the
        // document as signed and pending.
        if (delivered.answered) out = HttpAnswer{final_status(delivered.status) ? 200 : 202, delivered.answer, {}};
    }
    // Each path through the transaction sets `out` before it leaves, so it holds a value here.
    return *out;
}

// An empty result means the caller may go on. It asks the account's role through manages and does
// not look at caller.roots, so the device plays no part in this check. An unknown store has no
// root and gets the same 403 as a store the account does not administer.
std::optional<HttpAnswer> BillingService::admin_refusal(const Caller& caller, const std::string& store) {
    if (!caller.user_id) return api_error(401, kNoSession);
    bool allowed = false;
    ctx_.engine.transaction(
        [&](Tx& tx) {
            const std::string root = root_of(tx, store);
            allowed = !root.empty() && manages(tx, *caller.user_id, root);
        },
        false);
    if (!allowed) return api_error(403, "Esta cuenta no administra la facturacion de esta tienda");
    return std::nullopt;
}

// GET describes the stored certificate; any other method is taken as the upload of a new one.
HttpAnswer BillingService::company_certificate(const Caller& caller, const std::string& store,
                                               const std::string& method, const json& body) {
    if (auto refused = admin_refusal(caller, store)) return *refused;
    if (method == "GET") {
        std::optional<json> answer;
        ctx_.engine.transaction(
            [&](Tx& tx) {
                // A row without a certificate is left out by the query, so it is answered 404 just
                // like a store with no row.
                const auto r = tx.query(
                    "SELECT certificate_expires_at, certificate_subject, ruc FROM sunat_companies WHERE tenant_id = ? "
                    "AND certificate_der IS NOT NULL",
                    {store});
                if (!r.empty())
                    answer = certificate_answer(as_int(r[0][0]), as_text(r[0][1]), as_text(r[0][2]), ctx_.now());
            },
            false);
        if (!answer) return api_error(404, "La tienda no tiene certificado digital en el servicio de facturacion");
        return ok(200, {{"certificate", *answer}});
    }
    if (!body.is_object()) return api_error(422, "La solicitud debe ser un objeto JSON");
    const auto file = core::from_base64(text_at(body, "certificate_base64"));
    // An empty file is refused together with text that is not Base64, before the password is tried
    // on it.
    if (!file || file->empty())
        return api_error(422, "Falta el archivo del certificado",
                         {{"certificate_base64", "no es un archivo en Base64"}});
    // The file and its password are used here and not stored. What remains is the certificate, its
    // subject and expiry, and the key in sealed form.
    CompanyCertificate cert = open_pkcs12(*file, text_at(body, "certificate_password"));
    const std::string sealed = core::seal(sealing_key(), cert.key_pkcs8_der);
    // Must come after sealing, which reads the key, and comes before the expiry check so that a
    // refused certificate has its key wiped too. OPENSSL_cleanse is used because a plain memset on
    // memory not read again may be optimised away.
    OPENSSL_cleanse(cert.key_pkcs8_der.data(), cert.key_pkcs8_der.size());
    if (cert.not_after_us <= ctx_.now()) return api_error(422, "El certificado ya vencio");
    std::optional<json> answer;
    ctx_.engine.transaction([&](Tx& tx) {
        answer.reset();
        const auto r = tx.query("SELECT ruc FROM sunat_companies WHERE tenant_id = ?", {store});
        // Leaves `answer` empty, which becomes the 404 asking for the billing data first: this
        // method updates a row but does not create one.
        if (r.empty()) return;
        // Certificate and key change in one statement, so a document is not signed with the new
        // key under the old certificate. The new key_sealed is also what makes company_signer drop
        // its cached signer.
        tx.query(
            "UPDATE sunat_companies SET certificate_der = ?, key_sealed = ?, certificate_expires_at = ?, "
            "certificate_subject = ?, updated_at = ? WHERE tenant_id = ?",
            {cert.certificate_der_base64,
             core::to_base64(reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size()),
             integer(cert.not_after_us), cert.subject, integer(ctx_.now()), store});
        answer = certificate_answer(cert.not_after_us, cert.subject, as_text(r[0][0]), ctx_.now());
    });
    if (!answer) return api_error(404, std::string(kNotRegistered) + ": guarde primero sus datos de facturacion");
    return ok(200, {{"certificate", *answer}});
}

// Hands the store's private key to a till so that it can sign by itself. It takes an
// administrator's session and an approved device together, and the store must also be within the
// reach of that caller.
HttpAnswer BillingService::signing_key(const Caller& caller, const std::string& store, const json& body,
                                       bool secure_channel) {
    // The store's key leaves the service only over TLS or on this same machine.
    if (!secure_channel) return api_error(403, "La llave de firma solo se entrega por una conexion segura (https)");
    if (auto refused = admin_refusal(caller, store)) return *refused;
    if (!caller.device_id || caller.device_status != "APPROVED")
        return api_error(403, "Solo una caja aprobada del negocio recibe la llave de firma");
    // The label serves only the log line below. Refusing control characters keeps a label from
    // breaking that line in two.
    const std::string label = std::string(core::trim(text_at(body, "device_label")));
    if (label.empty() || core::utf8_length(label) > 60 || core::has_control(label))
        return api_error(422, "Escriba el nombre de la caja (hasta 60 caracteres).",
                         {{"device_label", "no es valido"}});
    std::optional<json> key;
    ctx_.engine.transaction(
        [&](Tx& tx) {
            // Leaves `key` empty, so a store out of reach gets the same 404 as one without a
            // certificate.
            if (!in(tenants_in_reach(tx, caller), store)) return;
            const auto r = tx.query(
                "SELECT ruc, legal_name, trade_name, address_line, ubigeo, department, province, district, "
                "establishment_code, certificate_der, key_sealed, certificate_expires_at FROM sunat_companies WHERE "
                "tenant_id = ? AND certificate_der IS NOT NULL",
                {store});
            if (r.empty()) return;
            const auto record = tx.query(
                "SELECT data FROM sync_records WHERE tenant_id = ? AND entity = 'tenants' AND id = ?", {store, store});
            // With exceptions turned off, text that is not JSON gives a discarded value. That
            // value, a missing record and a null column all fail is_object below and lead to the
            // default rate.
            const json data = record.empty() || !record[0][0] ? json() : json::parse(*record[0][0], nullptr, false);
            // The store's own rate is used only when the record holds it as text; otherwise it is
            // "18".
            std::string rate = data.is_object() && data.contains("igvRate") && data["igvRate"].is_string()
                                   ? data["igvRate"].get<std::string>()
                                   : std::string("18");
            const auto sealed = core::from_base64(as_text(r[0][10]));
            // Opened here directly, because the till needs the key's bytes and company_signer
            // gives only a signer.
            auto pkcs8 = sealed ? core::open_sealed(sealing_key(), *sealed) : std::nullopt;
            if (!pkcs8) throw std::runtime_error("la llave del certificado de " + store + " no se pudo abrir");
            // The digest is taken over the decoded certificate and not over its Base64 text.
            const auto der = core::from_base64(as_text(r[0][9]));
            // The expiry is stored in microseconds and from_millis takes milliseconds:
            // 1'700'000'000'000'000 / 1000 gives 1'700'000'000'000.
            key = json{{"private_key_pkcs8_base64",
                        core::to_base64(reinterpret_cast<const unsigned char*>(pkcs8->data()), pkcs8->size())},
                       {"certificate_der_base64", as_text(r[0][9])},
                       {"certificate_sha256", sha256_hex(der.value_or(""))},
                       // As the tills write their times, which they compare it with.
                       {"expires_at", core::iso_utc(core::from_millis(as_int(r[0][11]) / 1000))},
                       {"issuer",
                        {{"ruc", as_text(r[0][0])},
                         {"legal_name", as_text(r[0][1])},
                         {"trade_name", as_text(r[0][2])},
                         {"address_line", as_text(r[0][3])},
                         {"ubigeo", as_text(r[0][4])},
                         {"department", as_text(r[0][5])},
                         {"province", as_text(r[0][6])},
                         {"district", as_text(r[0][7])},
                         {"establishment_code", as_text(r[0][8])},
                         {"igv_rate", rate}}}};
            // Wiped once its Base64 copy is in the answer.
            OPENSSL_cleanse(pkcs8->data(), pkcs8->size());
        },
        false);
    if (!key) return api_error(404, "La tienda no tiene certificado digital en el servicio de facturacion");
    // Records which device received the key, under which label and for which store; the key itself
    // is not written to the log.
    log::info("sunat", "llave de firma entregada a la caja " + *caller.device_id + " (" + label + ") de " + store);
    HttpAnswer a = ok(201, {{"signing_key", *key}});
    // Tells browsers and proxies along the way not to keep a copy of an answer that contains a
    // private key.
    a.headers["Cache-Control"] = "no-store";
    return a;
}

// GET answers the stored data. Any other method checks all the fields, saves them, and updates the
// store's synchronised record in the same transaction.
HttpAnswer BillingService::company_config(const Caller& caller, const std::string& store, const std::string& method,
                                          const json& body) {
    if (auto refused = admin_refusal(caller, store)) return *refused;
    // Read for saving as well as for GET: the earlier environment decides whether a confirmation
    // is needed.
    std::optional<Row> row;
    ctx_.engine.transaction(
        [&](Tx& tx) {
            const auto rows = tx.query(
                std::string("SELECT ") + kCompanyColumns + " FROM sunat_companies WHERE tenant_id = ?", {store});
            if (!rows.empty()) row = rows[0];
        },
        false);
    if (method == "GET") {
        if (!row) return api_error(404, kNotRegistered);
        return ok(200, {{"company", company_answer(*row)}});
    }
    if (!body.is_object()) return api_error(422, "La solicitud debe ser un objeto JSON");

    std::map<std::string, std::string> p;
    // Trimmed once, so the value that is checked is also the one stored.
    const std::string ruc = std::string(core::trim(text_at(body, "ruc")));
    if (!core::isValidRuc(ruc)) p["ruc"] = "no es un RUC valido";
    check_text(p, "legal_name", field(body, "legal_name"), 200, true);
    for (const char* name : {"trade_name", "address_line"}) check_text(p, name, field(body, name), 300, false);
    for (const char* name : {"department", "province", "district"}) check_text(p, name, field(body, name), 60, false);
    const std::string ubigeo = text_at(body, "ubigeo");
    if (!ubigeo.empty() && !matches(ubigeo, "[0-9]{6}")) p["ubigeo"] = "debe tener 6 digitos";
    std::string establishment = text_at(body, "establishment_code");
    // The same default that company_answer shows for an empty code.
    if (establishment.empty()) establishment = "0000";
    if (!matches(establishment, "[0-9]{4}")) p["establishment_code"] = "debe tener 4 digitos";
    std::string environment = text_at(body, "environment");
    if (environment.empty()) environment = "BETA";
    if (!in({"BETA", "PRODUCCION", "SIMULACION"}, environment)) p["environment"] = "no es un ambiente";
    check_text(p, "sol_user", field(body, "sol_user"), 30, false);
    check_text(p, "sol_password", field(body, "sol_password"), 100, false);
    if (!p.empty()) return api_error(422, "Los datos de facturacion no son validos", p);
    // Empty for a store that has no row yet, which therefore needs no confirmation below.
    const std::string before = row ? as_text((*row)[9]) : std::string();
    // Only the step from SIMULACION to PRODUCCION asks for it, and it must be the JSON value true:
    // the text "true" or the number 1 does not count.
    if (before == "SIMULACION" && environment == "PRODUCCION" &&
        !(body.contains("confirm_production") && body["confirm_production"] == true))
        return api_error(422, "Confirme el paso a Produccion antes de guardar");

    const std::string sol_user = text_at(body, "sol_user");
    const std::string sol_password = text_at(body, "sol_password");
    const auto now = ctx_.now();
    ctx_.engine.transaction([&](Tx& tx) {
        // On an existing row only the listed columns change, so saving the billing data leaves the
        // certificate, its key and the SOL credentials as they were.
        tx.query(
            "INSERT INTO sunat_companies (tenant_id, ruc, legal_name, trade_name, address_line, ubigeo, department, "
            "province, district, establishment_code, environment, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?) ON CONFLICT (tenant_id) DO UPDATE SET ruc = excluded.ruc, legal_name = excluded.legal_name, "
            "trade_name = excluded.trade_name, address_line = excluded.address_line, ubigeo = excluded.ubigeo, "
            "department = excluded.department, province = excluded.province, district = excluded.district, "
            "establishment_code = excluded.establishment_code, environment = excluded.environment, updated_at = "
            "excluded.updated_at",
            {store, ruc, std::string(core::trim(text_at(body, "legal_name"))), text_at(body, "trade_name"),
             text_at(body, "address_line"), ubigeo, text_at(body, "department"), text_at(body, "province"),
             text_at(body, "district"), establishment, environment, integer(now)});
        // The SOL password only when typed, and never in the clear.
        if (!sol_user.empty())
            tx.query("UPDATE sunat_companies SET sol_user = ? WHERE tenant_id = ?", {sol_user, store});
        // An empty password keeps the stored one, since the answers do not show it and a form
        // cannot send it back.
        if (!sol_password.empty()) {
            // The sealed result is binary, hence the Base64 before it goes into the column.
            const std::string sealed = core::seal(sealing_key(), sol_password);
            tx.query("UPDATE sunat_companies SET sol_password_sealed = ? WHERE tenant_id = ?",
                     {core::to_base64(reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size()), store});
        }
        // The devices learn the store's billing from its record, as the cloud writes it.
        const auto record = tx.query(
            "SELECT data FROM sync_records WHERE tenant_id = ? AND entity = 'tenants' AND id = ?", {store, store});
        // The rest of the record is kept and only the two billing fields below are changed.
        // Without a record, or with one that cannot be read as an object, it starts from the
        // store's id alone.
        json data = record.empty() || !record[0][0] ? json{{"id", store}} : json::parse(*record[0][0], nullptr, false);
        if (!data.is_object()) data = json{{"id", store}};
        data["sunatEnvironment"] = environment;
        data["sunatBillingMode"] = "LIVE";
        // Inside the same transaction, so the billing row and the record the devices read change
        // together.
        write_cloud_record(tx, store, "tenants", data, now);
        // Read again so that the answer shows the row as stored, including a SOL user this request
        // did not send. The row surely exists after the insert above.
        row = tx.query(std::string("SELECT ") + kCompanyColumns + " FROM sunat_companies WHERE tenant_id = ?",
                       {store})[0];
    });
    return ok(200, {{"company", company_answer(*row)}});
}

// Keeps a copy of the documents waiting on a till, which backlog can later hand to that till or to
// another. The batch is stored whole or not at all: its shape is checked before the transaction,
// and a store out of reach throws inside it.
json BillingService::backup(const Caller& caller, const json& params) {
    if (!caller.device_id || caller.device_status != "APPROVED")
        throw CloudError(401, "42501", "Este equipo no esta autorizado para guardar comprobantes");
    const auto it = params.find("p_items");
    if (it == params.end() || !it->is_array()) throw CloudError(400, "22023", "Falta p_items");
    if (it->size() > kMaxBackupItems)
        throw CloudError(400, "22023", "Se pueden copiar hasta " + std::to_string(kMaxBackupItems) + " a la vez");
    static const std::vector<std::string> kStatuses = {"SIGNING", "PENDING", "AWAITING_RESULT", "DONE", "FAILED"};
    for (const auto& item : *it) {
        // Safe on an item that is not an object, because text_at then gives "" and the condition
        // below refuses it.
        const std::string id = text_at(item, "id");
        // Both prefixes have five characters, so "sale-abc" requires the saleId "abc". The pattern
        // has to be tested before substr(5), which throws on a shorter id.
        if (!item.is_object() || !matches(id, "(sale|note)-[A-Za-z0-9_.:-]{1,100}") ||
            text_at(item, "saleId") != id.substr(5) || !matches(text_at(item, "series"), "[BF][0-9A-Z]{3}") ||
            !field(item, "correlative").is_number_integer() || !in(kStatuses, text_at(item, "status")))
            throw CloudError(400, "22023", "Comprobante de la cola no valido: " + core::utf8_prefix(id, 110));
    }
    const auto now = ctx_.now();
    ctx_.engine.transaction([&](Tx& tx) {
        const auto reach = tenants_in_reach(tx, caller);
        for (const auto& item : *it) {
            const std::string tenant = text_at(item, "tenantId");
            if (!in(reach, tenant))
                throw CloudError(403, "42501", "La tienda " + tenant + " no pertenece al negocio de este equipo");
            // An absent text becomes NULL, which the COALESCE below needs: a later copy without
            // the signed XML or payload keeps the one already stored, where "" would overwrite it.
            const auto nullable = [&](const char* name) {
                const std::string s = text_at(item, name);
                return s.empty() ? kNull : text(s);
            };
            // A repeated copy updates the status, the last error and the device, so the entry
            // belongs to the device that copied it last. The sale, series, number and creation
            // time stay as first stored.
            tx.query(
                "INSERT INTO sunat_backups (tenant_id, id, sale_id, series, correlative, status, signed_xml, "
                "signed_payload, last_error, created_at, device_id, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                "?, ?) ON CONFLICT (tenant_id, id) DO UPDATE SET status = excluded.status, signed_xml = "
                "COALESCE(excluded.signed_xml, sunat_backups.signed_xml), signed_payload = "
                "COALESCE(excluded.signed_payload, sunat_backups.signed_payload), last_error = excluded.last_error, "
                "device_id = excluded.device_id, updated_at = excluded.updated_at",
                {tenant, text_at(item, "id"), text_at(item, "saleId"), text_at(item, "series"),
                 integer(item["correlative"].get<std::int64_t>()), text_at(item, "status"), nullable("signedXml"),
                 nullable("signedPayload"), text(core::utf8_prefix(text_at(item, "lastError"), 500)),
                 text_at(item, "createdAt"), *caller.device_id, integer(now)});
        }
    });
    // Counts the items received, whether they were new or updated an earlier copy.
    return json{{"stored", it->size()}};
}

// Gives a till the unfinished documents it should carry on with. Unlike backup, it answers an
// unapproved or storeless device with an empty list instead of an error.
json BillingService::backlog(const Caller& caller) {
    if (!caller.device_id || caller.device_status != "APPROVED" || caller.device_tenant.empty()) return json::array();
    json rows = json::array();
    ctx_.engine.transaction(
        [&](Tx& tx) {
            // Takes this device's own entries and those whose device is no longer registered, not
            // approved or moved to another store. While till A is approved in the store, till B
            // does not see A's entries; once A loses its approval, B does. Only the device's own
            // store is read, not the whole business, and the oldest entries come first.
            for (const auto& r : tx.query(
                     "SELECT b.id, b.tenant_id, b.sale_id, b.series, b.correlative, b.status, b.signed_xml, "
                     "b.signed_payload, b.created_at FROM sunat_backups b LEFT JOIN terminals d ON d.id = b.device_id "
                     "WHERE b.tenant_id = ? AND b.status IN ('SIGNING', 'PENDING', 'AWAITING_RESULT') AND (b.device_id "
                     "= ? OR d.id IS NULL OR d.status <> 'APPROVED' OR d.tenant_id <> b.tenant_id) ORDER BY "
                     "b.created_at, b.correlative",
                     {caller.device_tenant, *caller.device_id}))
                rows.push_back({{"id", as_text(r[0])},
                                {"tenant_id", as_text(r[1])},
                                {"sale_id", as_text(r[2])},
                                {"series", as_text(r[3])},
                                {"correlative", as_int(r[4])},
                                {"status", as_text(r[5])},
                                {"signed_xml", r[6] ? json(*r[6]) : json()},
                                {"signed_payload", r[7] ? json(*r[7]) : json()},
                                {"created_at", as_text(r[8])}});
        },
        false);
    return rows;
}

}  // namespace tiquel::cloud
