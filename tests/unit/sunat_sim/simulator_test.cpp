// The SUNAT simulator over its SOAP text, as the billing service speaks to it.
#include "sunat_sim/simulator.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "billing/soap.hpp"
#include "billing/xml_tools.hpp"
#include "core/clock.hpp"
#include "einvoice/document_request.hpp"
#include "einvoice/signed_invoice.hpp"
#include "service_key.hpp"

using namespace tiquel;
using nlohmann::json;
namespace soap = tiquel::cloud::soap;

namespace {

const std::string kUbl = std::string(TIQUEL_SOURCE_DIR) + "/../shared/data/ubl-2.1";

// The quotes, ampersand and angle brackets would break the XML built from this issuer if they were
// not escaped. The first value is the number that the default user and file names begin with.
const einvoice::Issuer kIssuer = {"20131312955",
                                  "PANADERÍA QUISPE E.I.R.L.",
                                  "Panadería \"Quispe\" & Hijos",
                                  "Jr. Lima 123 <altos>",
                                  "080101",
                                  "CUSCO",
                                  "CUSCO",
                                  "CUSCO",
                                  "0000",
                                  "18"};

// The amounts agree with each other: 24 × 0.5 is 12.0, 0.45 × 18.0 is 8.1, and together they make
// the total of 20.1. Change one and the others have to follow.
json sale(const char* type, const char* series, long long correlative, const std::string& created) {
    json s = {{"id", "s1"},
              {"tenantId", "t1"},
              {"documentType", type},
              {"series", series},
              {"correlative", correlative},
              {"totalAmount", 20.1},
              {"igvRate", "18"},
              {"createdAt", created},
              {"items",
               {{{"productId", "pan"},
                 {"productName", "Pan francés"},
                 {"quantity", 24},
                 {"unitPrice", 0.5},
                 {"subtotal", 12.0}},
                {{"productId", "queso"},
                 {"productName", "Queso fresco"},
                 {"quantity", 0.45},
                 {"unitPrice", 18.0},
                 {"subtotal", 8.1}}}}};
    if (std::string(type) == "FACTURA") {
        s["customerDocumentNumber"] = "20100070970";
        s["customerName"] = "Supermercados Peruanos S.A.";
    }
    return s;
}

// Joins a signing key, a clock and a simulator for one test. The clock lambda holds a pointer to
// this object, so it must stay where it was built: a copy's simulator would still read the first
// one's time. now_us stands before sim because members are built in declaration order.
struct Sunat {
    test::ServiceKey key;
    // Microseconds, read once and then left alone, so time stands still during a test; today()
    // divides by 1000 to get back to milliseconds.
    std::int64_t now_us = core::millis_of(core::wall_clock()()) * 1000;
    sunat_sim::Simulator sim{[this] {
        sunat_sim::Options o;
        // Without the schema folder the simulator gets no schemas_dir, and the first test skips
        // its own schema check by the same condition.
        if (std::filesystem::exists(kUbl)) o.schemas_dir = kUbl;
        o.clock = [this] { return now_us; };
        o.accounts["20131312955CAJERO1"] = "clave-sol";
        return o;
    }()};
    std::string today() const { return core::iso_utc(core::from_millis(now_us / 1000)); }
    // The defaults describe BOLETA B001-15, as does the default file name in send. A test that
    // changes type, series or number must pass the matching name, with 03 for BOLETA and 01 for
    // FACTURA; a number that differs from the name is refused with 1035.
    std::string signed_xml(const char* type = "BOLETA", const char* series = "B001", long long n = 15,
                           std::string created = "") {
        if (created.empty()) created = today();
        return einvoice::buildSignedInvoice(einvoice::documentRequest(sale(type, series, n, created)), kIssuer,
                                            key.signer())
            .xml;
    }
    // Goes through SOAP text both ways, building the request and reading the answer. The HTTP
    // status is dropped here, so the checks for 503 and 504 call sim.handle themselves.
    soap::Reply send(const std::string& xml, std::string name = "20131312955-03-B001-15",
                     const std::string& user = "20131312955MODDATOS", const std::string& password = "moddatos") {
        const auto a = sim.handle(soap::send_bill_request(user, password, name, xml));
        return soap::read_reply(a.body);
    }
};

TEST(SunatSimulator, AGoodDocumentGetsASignedCdrThatPassesTheSchema) {
    Sunat s;
    const auto reply = s.send(s.signed_xml());
    ASSERT_EQ(reply.kind, soap::Reply::Kind::Cdr) << reply.fault_code << " " << reply.fault_text;
    const auto cdr = soap::read_cdr(reply.cdr_zip);
    ASSERT_TRUE(cdr);
    EXPECT_EQ(cdr->code, "0");
    EXPECT_EQ(cdr->description, "La Boleta numero B001-15, ha sido aceptada");
    EXPECT_TRUE(cdr->notes.empty());
    const auto doc = cloud::xml::Document::parse(cdr->xml);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->signature_verifies());
    if (std::filesystem::exists(kUbl)) {
        EXPECT_FALSE(doc->schema_problem(kUbl + "/maindoc/UBL-ApplicationResponse-2.1.xsd")) << cdr->xml;
    }
    // A number SUNAT has is refused again, whatever it holds; the CDR it keeps is asked apart.
    for (const auto& xml : {s.signed_xml(), s.signed_xml("BOLETA", "B001", 15, "2026-12-13T15:00:00.000Z")}) {
        const auto again = s.send(xml);
        EXPECT_EQ(again.kind, soap::Reply::Kind::Fault);
        EXPECT_EQ(again.fault_code, "1033");
    }
    const auto status = [&](const std::string& user, const char* ruc, const char* type, long long n) {
        return soap::read_reply(s.sim.handle(soap::status_cdr_request(user, "moddatos", ruc, type, "B001", n)).body);
    };
    const auto kept = status("20131312955MODDATOS", "20131312955", "03", 15);
    ASSERT_EQ(kept.kind, soap::Reply::Kind::Status);
    EXPECT_EQ(kept.status_code, "0004");
    EXPECT_EQ(kept.cdr_zip, reply.cdr_zip);
    // Each row changes one thing from the request that found the CDR: a number never sent, another
    // document type, or a user whose RUC is not the one asked about.
    const struct {
        const char* user;
        const char* ruc;
        const char* type;
        long long n;
        const char* code;
    } missing[] = {{"20131312955MODDATOS", "20131312955", "03", 16, "0011"},
                   {"20131312955MODDATOS", "20131312955", "01", 15, "0011"},
                   {"20100070970MODDATOS", "20131312955", "03", 15, "0012"}};
    for (const auto& m : missing) {
        const auto r = status(m.user, m.ruc, m.type, m.n);
        EXPECT_EQ(r.kind, soap::Reply::Kind::Status);
        EXPECT_EQ(r.status_code, m.code);
        EXPECT_TRUE(r.cdr_zip.empty());
    }
    EXPECT_EQ(
        soap::read_reply(
            s.sim.handle(soap::status_cdr_request("20131312955MODDATOS", "otra", "20131312955", "03", "B001", 15)).body)
            .fault_code,
        "0102");
}

TEST(SunatSimulator, WhatSunatRefusesIsRefusedInItsWords) {
    Sunat s;
    const std::string good = s.signed_xml();
    // The text is changed after signing, so the XML stays well formed but its signature no longer
    // fits, which gives 2335.
    std::string altered = good;
    const auto at = altered.find("Queso fresco");
    ASSERT_NE(at, std::string::npos);
    altered.replace(at, 12, "Queso añejo!");
    // Five days are counted back from the simulator's own clock, so the invoice stays late
    // whenever the test runs.
    const std::string factura = s.signed_xml(
        "FACTURA", "F001", 3, core::iso_utc(core::from_millis(s.now_us / 1000) - std::chrono::hours(24 * 5)));
    // An empty code means the document is accepted. That row stands last because acceptance takes
    // the number B001-15, and the rows before it must meet it still free. In the third row the
    // user and file name agree with each other but not with the issuer in the XML; in the fourth
    // only the user differs.
    const struct {
        std::string xml, name, user, password, code;
    } cases[] = {
        {good, "20131312955-03-B001-15", "20131312955MODDATOS", "otra", "0102"},
        {good, "20131312955-03-B001-15", "20131312955CAJERO1", "otra", "0102"},
        {good, "20100070970-03-B001-15", "20100070970MODDATOS", "moddatos", "1034"},
        {good, "20131312955-03-B001-15", "20100070970MODDATOS", "moddatos", "0154"},
        {good, "20131312955-03-B001-16", "20131312955MODDATOS", "moddatos", "1035"},
        {good, "boleta", "20131312955MODDATOS", "moddatos", "0151"},
        {altered, "20131312955-03-B001-15", "20131312955MODDATOS", "moddatos", "2335"},
        {"<Invoice", "20131312955-03-B001-15", "20131312955MODDATOS", "moddatos", "0306"},
        {good, "20131312955-03-B001-15", "20131312955CAJERO1", "clave-sol", ""},
    };
    for (const auto& c : cases) {
        const auto reply = s.send(c.xml, c.name, c.user, c.password);
        if (c.code.empty()) {
            EXPECT_EQ(reply.kind, soap::Reply::Kind::Cdr) << c.name << " " << reply.fault_text;
        } else {
            EXPECT_EQ(reply.kind, soap::Reply::Kind::Fault) << c.name << " " << c.code;
            EXPECT_EQ(reply.fault_code, c.code) << reply.fault_text;
        }
    }
    // A factura five days late is rejected with its CDR.
    const auto late = s.send(factura, "20131312955-01-F001-3");
    // This rejection comes as a CDR with its own code, not as a fault, so the kind is checked
    // before the CDR is read.
    ASSERT_EQ(late.kind, soap::Reply::Kind::Cdr) << late.fault_text;
    EXPECT_EQ(soap::read_cdr(late.cdr_zip)->code, "2108");
}

TEST(SunatSimulator, ScriptsDecideWhatAGoodDocumentGets) {
    Sunat s;
    // Scripts are keyed by series and number. Where times is given, the outcome is used that often
    // and then ordinary handling returns, as B001-17 shows: two faults 0130, then a CDR on the
    // third send.
    s.sim.script({{"B001-15", {{"outcome", "OBSERVED"}}},
                  {"B001-16",
                   {{"outcome", "REJECTED"},
                    {"code", "2017"},
                    {"description", "El numero de documento del adquirente no es valido"}}},
                  {"B001-17", {{"outcome", "EXCEPTION"}, {"times", 2}}},
                  {"B001-18", {{"outcome", "DOWN"}, {"times", 1}}}});
    // An observed document is still accepted: code 0, with the observation as a note.
    auto cdr = soap::read_cdr(s.send(s.signed_xml("BOLETA", "B001", 15)).cdr_zip);
    EXPECT_EQ(cdr->code, "0");
    EXPECT_EQ(cdr->notes.size(), 1u);
    cdr = soap::read_cdr(s.send(s.signed_xml("BOLETA", "B001", 16), "20131312955-03-B001-16").cdr_zip);
    EXPECT_EQ(cdr->code, "2017");
    EXPECT_EQ(cdr->description, "El numero de documento del adquirente no es valido");
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(s.send(s.signed_xml("BOLETA", "B001", 17), "20131312955-03-B001-17").fault_code, "0130");
    EXPECT_EQ(s.send(s.signed_xml("BOLETA", "B001", 17), "20131312955-03-B001-17").kind, soap::Reply::Kind::Cdr);
    const auto down = s.sim.handle(soap::send_bill_request("20131312955MODDATOS", "moddatos", "20131312955-03-B001-18",
                                                           s.signed_xml("BOLETA", "B001", 18)));
    EXPECT_EQ(down.status, 503);
    // Six requests were received: one for 15, one for 16, three for 17 and one for 18, so failed
    // ones count too.
    EXPECT_EQ(s.sim.received().size(), 6u);
    // A lost answer: SUNAT took the document in (sending it again is refused) but said nothing.
    s.sim.script({{"B001-19", {{"outcome", "LOST"}, {"times", 1}}}});
    const auto lost = s.sim.handle(soap::send_bill_request("20131312955MODDATOS", "moddatos", "20131312955-03-B001-19",
                                                           s.signed_xml("BOLETA", "B001", 19)));
    EXPECT_EQ(lost.status, 504);
    // The script's single time is spent, so this send gets the ordinary check, which finds the
    // number taken.
    EXPECT_EQ(s.send(s.signed_xml("BOLETA", "B001", 19), "20131312955-03-B001-19").fault_code, "1033");
}

}  // namespace
