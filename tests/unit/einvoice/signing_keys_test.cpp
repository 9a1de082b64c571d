/*
 * Imports a signing key into a temporary store, then checks what reaches the disk, what the key
 * can sign and which answers are refused. The fixture gives the key holder its device secret
 * through a function, so a test can swap the secret between calls. The first test follows one key
 * in a fixed order: import, search of the stored bytes, signing, expiry, a changed secret,
 * removal. The second sends faulty answers to one fixture and checks at the end that none of them
 * left a key behind.
 */
#include "einvoice/signing_keys.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/random.hpp"
#include "einvoice/document_request.hpp"
#include "service_key.hpp"
#include "store/database.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

using namespace tiquel::einvoice;
using nlohmann::json;
using tiquel::test::error_of;
namespace fs = std::filesystem;

namespace {

using tiquel::test::base64_of;
using tiquel::test::file_bytes;

tiquel::core::TimePoint at(const char* iso) {
    tiquel::core::TimePoint t;
    EXPECT_TRUE(tiquel::core::parse_iso_utc(iso, t));
    return t;
}

using Answer = tiquel::test::ServiceKey;

// Member order matters: keys is built from *s.db and s.dir(), so s must be declared before it. The
// lambda captures this and reads secret when it is called, so a new value counts from the next
// call.
struct Till {
    tiquel::test::TempStore s;
    std::string secret = "secreto-del-equipo-con-mas-de-cuarenta-y-tres-caracteres-0001";
    SigningKeys keys{*s.db, s.dir() / "llaves", [this] { return secret; }};
};

TEST(SigningKeys, AKeyIsKeptSealedAndSignsUntilItExpires) {
    Answer answer;
    Till till;
    const auto now = at("2027-01-02T15:00:00.000Z");
    till.keys.import("t1", answer.answer, " Caja 1 ", now);
    const fs::path file = till.s.dir() / "llaves" / "t1.llave";
    ASSERT_TRUE(fs::exists(file));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Neither the database nor the file holds the key's bytes in the clear.
    const std::string der = answer.key_der();
    // Takes 32 bytes from the middle of the key, away from the DER header, whose bytes are much
    // the same in keys of one type.
    const std::string marker = der.substr(der.size() / 2, 32);
    EXPECT_EQ(file_bytes(file).find(marker), std::string::npos);
    // SQLite may still hold the latest commits in its write-ahead log. The checkpoint moves them
    // into the main file, the only one searched below.
    till.s.db->connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    const std::string database = file_bytes(till.s.file());
    // An empty read would make the not-found checks below pass without proving anything.
    ASSERT_GT(database.size(), 0u);
    EXPECT_NE(database.find("certificateSha256"), std::string::npos);  // the row is there, its key is not
    EXPECT_EQ(database.find(marker), std::string::npos);
    // The base64 text shares no byte run with the raw key, so it needs its own search: 40
    // characters from position 100.
    EXPECT_EQ(database.find(answer.answer["private_key_pkcs8_base64"].get<std::string>().substr(100, 40)),
              std::string::npos);

    const auto usable = till.keys.usable("t1", now);
    ASSERT_TRUE(usable);
    EXPECT_EQ(usable->issuer.ruc, "20131312955");
    EXPECT_EQ(usable->issuer.tradeName, "Bodega Rosa");
    // It signs a document that the certificate verifies.
    const json sale = {
        {"id", "s1"},
        {"tenantId", "t1"},
        {"documentType", "BOLETA"},
        {"series", "B001"},
        {"correlative", 1},
        {"totalAmount", 5.0},
        {"igvRate", "18"},
        {"createdAt", "2027-01-02T15:00:00.000Z"},
        {"items",
         {{{"productId", "p"}, {"productName", "Pan"}, {"quantity", 10}, {"unitPrice", 0.5}, {"subtotal", 5.0}}}}};
    const auto doc = buildSignedInvoice(documentRequest(sale), usable->issuer, usable->signer);
    EXPECT_TRUE(answer.verifies(doc.xml));

    EXPECT_EQ(till.keys.status("t1",
                               {{"taxId", "20131312955"},
                                {"businessName", "BODEGA ROSA SAC"},
                                {"tradeName", "Bodega Rosa"},
                                {"address", "Av. Grau 123"}},
                               now),
              json({{"text", "Habilitada hasta el 30/06/2027"},
                    {"enabled", true},
                    {"label", "Caja 1"},
                    {"warning", nullptr}}));
    EXPECT_FALSE(till.keys.status("t1", {{"taxId", "20131312955"}}, now)["warning"].is_null());
    // The same names in other capitals and spacing are the same company.
    EXPECT_TRUE(till.keys
                    .status("t1",
                            {{"taxId", "20131312955"},
                             {"businessName", "Bodega Rosa SAC "},
                             {"tradeName", "BODEGA ROSA"},
                             {"address", "av. grau 123"}},
                            now)["warning"]
                    .is_null());
    // Past its date it is as if absent; under another device's secret it does not open.
    EXPECT_FALSE(till.keys.usable("t1", at("2027-06-30T05:00:01.000Z")));
    EXPECT_EQ(till.keys.status("t1", json::object(), at("2027-07-01T15:00:00.000Z"))["text"],
              "Llave vencida el 30/06/2027");
    // The key file is still on disk; only the secret differs, and usable answers with nothing
    // instead of throwing.
    till.secret = "otro-secreto-de-otro-equipo-con-mas-de-cuarenta-y-tres-caracteres";
    EXPECT_FALSE(till.keys.usable("t1", now));
    till.keys.remove("t1");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(till.keys.status("t1", json::object(), now)["text"], "Sin llave en esta caja");
}

TEST(SigningKeys, AnAnswerWithoutWhatItNeedsIsRefusedAndNothingIsKept) {
    Answer answer;
    Till till;
    const auto now = at("2027-01-02T15:00:00.000Z");
    // Takes the answer by value and returns the message import threw. The default label is valid,
    // so a refusal comes from the answer alone.
    const auto refusal = [&](json k, const std::string& label = "Caja 1") {
        return error_of([&] { till.keys.import("t1", k, label, now); });
    };
    for (const char* field :
         {"private_key_pkcs8_base64", "certificate_der_base64", "certificate_sha256", "expires_at"}) {
        // Each round starts from a fresh copy, so one field at a time is absent.
        json k = answer.answer;
        k.erase(field);
        EXPECT_EQ(refusal(k), std::string("La llave de firma llego sin ") + field);
    }
    json k = answer.answer;
    k["issuer"].erase("ubigeo");
    EXPECT_EQ(refusal(k), "La llave de firma llego sin ubigeo");
    k = answer.answer;
    k["issuer"]["ruc"] = "2013131295";
    EXPECT_EQ(refusal(k), "La llave de firma llego con un RUC invalido");
    k = answer.answer;
    // This is valid base64, so the refusal comes from reading the key and not from decoding the
    // text.
    k["private_key_pkcs8_base64"] = base64_of("no es una llave");
    EXPECT_EQ(refusal(k), "La llave de firma no se pudo leer");
    EXPECT_EQ(refusal(answer.answer, std::string(61, 'x')), "Escriba el nombre de la caja (hasta 60 caracteres).");
    // The tenant id becomes the file name, as in t1.llave, so an id with a path in it would point
    // outside the folder.
    EXPECT_EQ(error_of([&] { till.keys.import("../t1", answer.answer, "Caja 1", now); }),
              "La tienda no es valida para guardar la llave de firma");
    EXPECT_FALSE(fs::exists(till.s.dir() / "llaves" / "t1.llave"));
    EXPECT_FALSE(till.keys.usable("t1", now));
}

}  // namespace
