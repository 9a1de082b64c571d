/*
 * Checks the settings of a business at two levels. The rule functions are called directly with
 * plain JSON, to see what they accept, how they normalise it and the message they refuse it with.
 * BusinessSettings then runs over a temporary store through the Business fixture, to see which
 * stores a save reaches and who may make it. Those tests read the tenants again after a save or a
 * refusal, because a refused form must leave them unchanged. The fixture's user and clock reach
 * the settings through callbacks, so a test changes the role or the time by assigning a member.
 */
#include <gtest/gtest.h>

#include "access/password.hpp"
#include "core/random.hpp"
#include "settings/business_settings.hpp"
#include "settings/settings_rules.hpp"
#include "store/database.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

using namespace tiquel::settings;
using tiquel::store::Transaction;
using tiquel::test::error_of;

namespace {

// `type` is what the header claims and need not match `bytes`; the logo test pairs "png" with JPEG
// bytes on purpose. The length is passed along because the pictures contain zero bytes.
std::string data_url(const char* type, const std::string& bytes) {
    return std::string("data:image/") + type + ";base64," +
           tiquel::core::to_base64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
// Most significant byte first, the order PNG uses: 300 becomes 00 00 01 2C. The casts are needed
// because braces do not allow narrowing to char.
std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
// The first bytes of each kind of picture, as far as their size goes.
std::string png(std::uint32_t w, std::uint32_t h) {
    // The signature is followed by the IHDR chunk, whose 13 bytes are 4 of width, 4 of height and
    // 5 more. These 5 include zeros, so the literal needs its explicit length. There is no pixel
    // data, so this is enough for reading the size and not for decoding.
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) +
           std::string("\x08\x02\0\0\0", 5);
}
std::string jpeg(std::uint16_t w, std::uint16_t h) {
    // JPEG does not keep its size in the first segment. A reader has to skip this one by its
    // declared length of 16: 2 bytes of length, 5 of "JFIF" with its zero, and 9 of padding.
    std::string app0 = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\0", 11) + std::string(9, '\0');
    // The frame header gives the height before the width, each in two bytes with the high one
    // first. Swapping them here would make the 200 × 300 case pass for the wrong reason.
    return app0 + std::string("\xFF\xC0\x00\x11\x08", 5) + char(h >> 8) + char(h) + char(w >> 8) + char(w) +
           std::string(12, '\0');
}
std::string webp(std::uint32_t w, std::uint32_t h) {
    // WebP's extended header stores each side minus one, in three bytes with the low one first:
    // 300 is written as 299, or 2B 01 00. A side of 0 would wrap around, so `w` and `h` start at
    // 1.
    const auto le24 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16)}; };
    return std::string("RIFF\x20\0\0\0WEBPVP8X\x0a\0\0\0\0\0\0\0", 24) + le24(w - 1) + le24(h - 1) +
           std::string(4, '\0');
}

TEST(SettingsRules, RucCases) {
    // The last digit of a RUC follows from the first ten, modulo 11. For 2013131295 the factors 5,
    // 4, 3, 2, 7, 6, 5, 4, 3, 2 add up to 94; 94 mod 11 is 6, and 11 − 6 gives the 5 that is
    // accepted. A sandbox business skips this check but not the eleven digits.
    const struct {
        const char* ruc;
        bool sandbox;
        bool accepted;
    } table[] = {
        {"20131312955", false, true},   // a valid check digit
        {"20131312956", false, false},  // a wrong one
        {"20131312956", true, true},    // a test business: 11 digits are enough
        {"2013131295", true, false},    // 10 digits
        {"2013131295A", true, false},
    };
    for (const auto& row : table) EXPECT_EQ(ruc_acceptable(row.ruc, row.sandbox), row.accepted) << row.ruc;

    const Json store = {{"taxId", "20131312955"}};
    // The last argument says whether receipts were already issued under the current RUC. While
    // none were, another valid one may replace it, and the blanks around it are dropped.
    EXPECT_EQ(checked_tax_id(" 20100047218 ", store, false), "20100047218");
    // Erasing is refused even when nothing was issued yet.
    EXPECT_EQ(error_of([&] { checked_tax_id("", store, false); }), "El RUC no se puede borrar una vez registrado.");
    EXPECT_EQ(error_of([&] { checked_tax_id("20100047218", store, true); }),
              "El RUC no se puede cambiar: esta tienda ya emitió boletas o facturas con el actual.");
    EXPECT_EQ(checked_tax_id("20131312955", store, true), "20131312955");  // the same one stays
    EXPECT_EQ(error_of([&] { checked_tax_id("20131312956", Json::object(), false); }),
              "El RUC no es válido. Revisa sus 11 dígitos.");
    EXPECT_EQ(checked_tax_id("", Json::object(), false), "");  // a business without RUC yet
}

TEST(SettingsRules, LogoDataUrls) {
    // Each row breaks one rule. The limit of 300 pixels is inclusive and holds for each side on
    // its own. The heavy picture is a valid 100 × 100 header of 29 bytes followed by 300 × 1024
    // zeros, so its size in pixels is fine and its weight is just over the limit.
    const struct {
        std::string url;
        std::optional<std::string> problem;
    } table[] = {
        {data_url("png", png(300, 120)), std::nullopt},
        {data_url("jpeg", jpeg(200, 300)), std::nullopt},
        {data_url("webp", webp(300, 300)), std::nullopt},
        {data_url("png", png(301, 10)), "El logo pasa de 300 × 300 píxeles."},
        {data_url("jpeg", jpeg(100, 301)), "El logo pasa de 300 × 300 píxeles."},
        {data_url("webp", webp(10, 400)), "El logo pasa de 300 × 300 píxeles."},
        {data_url("png", png(100, 100) + std::string(300 * 1024, '\0')),
         "El logo pesa más de 300 KB. Elige una imagen más liviana."},
        // A header that says something else than it carries, or no picture at all.
        {data_url("png", jpeg(100, 100)), "El logo debe ser una imagen WebP, JPEG o PNG."},
        {"data:image/gif;base64,R0lGODlhAQABAAAAACw=", "El logo debe ser una imagen WebP, JPEG o PNG."},
        {"data:text/plain;base64,aG9sYQ==", "El logo debe ser una imagen WebP, JPEG o PNG."},
        {"data:image/png;base64,***", "El logo debe ser una imagen WebP, JPEG o PNG."},
        {"https://ejemplo.pe/logo.png", "El logo debe ser una imagen WebP, JPEG o PNG."},
    };
    // An empty optional means that the logo is accepted. The URL is cut in the failure message
    // because the heavy one runs to hundreds of thousands of characters.
    for (const auto& row : table) EXPECT_EQ(logo_problem(row.url), row.problem) << row.url.substr(0, 40);
}

TEST(SettingsRules, SectionsRefuseWhatATillCouldNotUse) {
    const Json business = {{"businessName", " panadería el trigal sac "},
                           {"tradeName", "El Trigal"},
                           {"businessType", "PANADERIA"},
                           {"phone", "(01) 445-1234"}};
    // The name is trimmed and put in capitals, the accented í included, which an ASCII-only
    // conversion would leave in lower case.
    EXPECT_EQ(checked_business(business)["businessName"], "PANADERÍA EL TRIGAL SAC");
    // `values` is a copy, so each case starts from a good form and changes or adds one field. The
    // message can then come from that field alone.
    const auto refusal = [](auto check, Json values, const char* name, Json value) {
        values[name] = std::move(value);
        return error_of([&] { check(values); });
    };
    EXPECT_EQ(refusal(checked_business, business, "tradeName", " "), "Escriba el nombre comercial del negocio.");
    EXPECT_EQ(refusal(checked_business, business, "businessType", "CASINO"), "Elija el tipo de negocio.");
    EXPECT_EQ(refusal(checked_business, business, "brandColor", "purpura"), "Elija uno de los colores de la lista.");
    EXPECT_EQ(checked_business(business)["brandColor"], "");  // the product's own
    EXPECT_EQ(refusal(checked_business, business, "phone", "uno dos"),
              "El teléfono solo lleva números, espacios, + y guiones (hasta 20).");
    // A good form for the refusals that follow, so it has to pass on its own first.
    const Json ticket = {{"paperWidth", "58mm"}, {"ticketFooter", "Gracias"}};
    EXPECT_EQ(checked_ticket(ticket)["paperWidth"], "58mm");
    EXPECT_EQ(refusal(checked_ticket, ticket, "paperWidth", "76mm"), "El papel del ticket es de 58 u 80 mm.");
    EXPECT_EQ(refusal(checked_ticket, ticket, "logoUrl", "data:text/plain;base64,aG9sYQ=="),
              "El logo debe ser una imagen WebP, JPEG o PNG.");

    // Wraps the periods in the form that the section sends and returns the message of the refusal.
    const auto igv = [](Json periods) { return error_of([&] { checked_igv({{"periods", std::move(periods)}}); }); };
    // The second period starts on 1 June while the first runs until 30 June, so they share a
    // month. The second has no end, which is allowed.
    EXPECT_EQ(igv(Json::parse(R"([{"rate":"18","validFrom":"2025-01-01","validUntil":"2025-06-30"},
                                  {"rate":"10,5","validFrom":"2025-06-01"}])")),
              "Los periodos que empiezan el 2025-01-01 y el 2025-06-01 se cruzan");
    // The message counts the periods from 1, as the user sees them.
    EXPECT_EQ(igv(Json::parse(R"([{"rate":"0","validFrom":"2025-01-01"}])")),
              "Periodo 1: la tasa debe ser mayor que 0 y hasta 18, con 2 decimales como maximo");
    EXPECT_EQ(igv(Json::parse(R"([{"rate":"18","validFrom":"2025-13-01"}])")), "Periodo 1: fecha de inicio invalida");
    // The comma becomes a point, and the rate stays a text. A blank end date is stored as null,
    // meaning that the period has no end.
    const Json saved =
        checked_igv(Json::parse(R"({"periods":[{"rate":"10,5","validFrom":"2026-01-01","validUntil":""}]})"));
    EXPECT_EQ(saved["igvSchedule"], Json::parse(R"([{"rate":"10.5","validFrom":"2026-01-01","validUntil":null}])"));

    // Accepting dollars takes both rates, and here the selling one is absent. With dual currency
    // off, as in the cases below, one rate alone can be saved.
    EXPECT_EQ(error_of([] {
                  checked_currency({{"enableDualCurrency", true}, {"exchangeRateBuy", "3.7"}});
              }),
              "Escriba el tipo de cambio de compra y de venta para aceptar dólares.");
    // One value for each way to fail: zero, five decimals, a word and a negative number.
    for (const char* bad : {"0", "3.12345", "tres", "-3.7"})
        EXPECT_EQ(error_of([&] {
                      checked_currency({{"exchangeRateBuy", bad}});
                  }),
                  "El tipo de cambio debe ser un número mayor a 0 con hasta 4 decimales.")
            << bad;
    // A comma is accepted here too, but the exchange rate is stored as a number, unlike the IGV
    // rate.
    EXPECT_EQ(checked_currency({{"exchangeRateBuy", "3,7125"}})["exchangeRateBuy"], 3.7125);
    // "FIADOS" comes first and is known, so the message has to name the module that is not.
    EXPECT_EQ(error_of([] {
                  checked_modules({{"activeModules", {"FIADOS", "CASINO"}}});
              }),
              "Módulo desconocido: CASINO");
}

TEST(SettingsRules, TheModulesPreviewFollowsTheAvailabilityRule) {
    // Throws when the preview does not list the module at all. Returning false instead would let a
    // renamed id pass every EXPECT_FALSE below.
    const auto available = [](const Json& preview, const char* id) {
        for (const auto& m : preview["modules"])
            if (m["id"] == id) return m["available"].get<bool>();
        throw std::logic_error(id);
    };
    const Json cafe = {{"businessType", "CAFETERIA"}};
    // No list: the business type decides.
    const Json by_type = modules_preview(cafe, std::nullopt);
    // `byType` tells which of the two rules decided: here no list was given, so the type of
    // business did.
    EXPECT_TRUE(by_type["byType"]);
    EXPECT_TRUE(available(by_type, "SALON"));
    EXPECT_FALSE(available(by_type, "SERVICE_ORDERS"));
    EXPECT_FALSE(available(by_type, "PRODUCTION"));  // a bakery's
    // A list: what it names, and the inventory brings suppliers and orders along.
    const Json chosen = modules_preview(cafe, std::vector<std::string>{"SERVICE_ORDERS", "INVENTORY"});
    EXPECT_FALSE(chosen["byType"]);
    // A cafeteria has this module by its type, as checked above. Once there is a list, a module
    // left out of it is off.
    EXPECT_FALSE(available(chosen, "SALON"));
    EXPECT_TRUE(available(chosen, "SERVICE_ORDERS"));
    // Not named in the list: it comes along with "INVENTORY".
    EXPECT_TRUE(available(chosen, "PURCHASE_ORDERS"));
    EXPECT_FALSE(available(chosen, "FIADOS"));
}

TEST(SettingsRules, ABranchCopiesTheBusinessAndKeepsItsOwnPlace) {
    // Holds fields of three kinds: those a branch copies, those that belong to a place, such as
    // the address and the city, and those that must stay behind.
    const Json from = {{"id", "root"},
                       {"businessName", "EL TRIGAL SAC"},
                       {"tradeName", "El Trigal"},
                       {"taxId", "20131312955"},
                       {"phone", "014451234"},
                       {"paperWidth", "58mm"},
                       {"businessType", "PANADERIA"},
                       {"brandColor", "amber"},
                       {"logoUrl", "data:image/png;base64,AAAA"},
                       {"currencySymbol", "S/"},
                       {"enableDualCurrency", true},
                       {"sendsToKitchen", true},
                       {"kitchenDelivery", "PRINT"},
                       {"exchangeRateBuy", 3.7},
                       {"exchangeRateSell", 3.75},
                       {"activeModules", {"FIADOS"}},
                       {"ticketSlogan", "Pan de verdad"},
                       {"ticketFooter", "Gracias"},
                       {"igvSchedule", Json::parse(R"([{"rate":"18","validFrom":"2025-01-01","validUntil":null}])")},
                       {"address", "Av. Grau 123"},
                       {"city", "Barranco"},
                       {"voidCodeSecret", "00112233445566778899aabbccddeeff00112233"},
                       {"cashierPermissions", {{"CANCEL_SALE", "FREE"}}},
                       {"isSandbox", true}};
    // The form gives no phone, so the copied one is kept; it does give an address, which replaces
    // the business's. The last arguments are the new id, the parent's id and the time.
    const Json b = branch_record(from, {{"storeName", " Miraflores "}, {"address", "Calle Larco 5"}}, "b1", "root",
                                 "2027-01-02T15:00:00.000Z");
    // `from` and `b` are const, so a name added to this list must also be in `from`: operator[]
    // does not handle a missing key on a const Json.
    for (const char* copied :
         {"businessName", "tradeName", "taxId", "phone", "paperWidth", "businessType", "brandColor", "logoUrl",
          "currencySymbol", "enableDualCurrency", "sendsToKitchen", "kitchenDelivery", "exchangeRateBuy",
          "exchangeRateSell", "activeModules", "ticketSlogan", "ticketFooter", "igvSchedule"})
        EXPECT_EQ(b[copied], from[copied]) << copied;
    EXPECT_EQ(b["id"], "b1");
    EXPECT_EQ(b["storeName"], "Miraflores");
    EXPECT_EQ(b["address"], "Calle Larco 5");
    // The city of the business, Barranco, is not copied. Without one in the form the branch gets
    // "Lima".
    EXPECT_EQ(b["city"], "Lima");
    EXPECT_EQ(b["parentTenantId"], "root");
    EXPECT_EQ(b["isBranch"], true);
    // The store's own secrets, permissions and the cloud's flags are not copied.
    for (const char* kept_out : {"voidCodeSecret", "cashierPermissions", "isSandbox"})
        EXPECT_FALSE(b.contains(kept_out));
    // What the form says wins over the copied value.
    EXPECT_EQ(branch_record(from, {{"storeName", "X"}, {"phone", "999888777"}}, "b2", "root", "")["phone"],
              "999888777");
    // Blanks do not count as a name.
    EXPECT_EQ(error_of([&] {
                  branch_record(from, {{"storeName", "  "}}, "b3", "root", "");
              }),
              "Escriba el nombre de la tienda.");
}

// A business of two stores and a third business, with an administrator and a cashier.
struct Business {
    // Comes before `settings`, which is initialised with `*s.db` and destroyed before the store.
    tiquel::test::TempStore s;
    // Null until the constructor's last line. The session callback copies it on each call, so an
    // assignment in a test counts from the next call.
    Json user;
    tiquel::core::TimePoint now = [] {
        tiquel::core::TimePoint t;
        tiquel::core::parse_iso_utc("2027-01-02T15:00:00.000Z", t);
        return t;
    }();
    // Initialised before the constructor's body runs, when the store is empty and `user` is null.
    // It therefore has to get the session and the time from the callbacks when a method is called.
    // The password check gets an inline background because `confirmed` expects the answer by the
    // time the call returns.
    BusinessSettings settings{*s.db,
                              [this] {
                                  return tiquel::shell::Session{"root", user, "POS"};
                              },
                              tiquel::access::local_password_check(tiquel::core::inline_background()),
                              [this] { return now; }};
    Business() {
        // The store keeps the hash and its salt, so the tests that confirm with a password have to
        // repeat this text.
        const auto hash = tiquel::access::hash_password("clave-segura", 1000);
        s.db->write({"tenants", "users"}, [&](Transaction& tx) {
            // Has a name but no RUC and no address, which is what makes the business data
            // incomplete at first.
            tx.put("tenants", {{"id", "root"},
                               {"businessName", "EL TRIGAL SAC"},
                               {"tradeName", "Negocio de Rosa"},
                               {"taxId", ""},
                               {"businessType", "PANADERIA"},
                               {"isBranch", false}});
            // Has no RUC either, so it can show that the one saved on the root reaches it. Its
            // creation date, before the fixture's `now`, places it ahead of a store added by a
            // test.
            tx.put("tenants", {{"id", "branch"},
                               {"parentTenantId", "root"},
                               {"isBranch", true},
                               {"storeName", "Sur"},
                               {"taxId", ""},
                               {"createdAt", "2026-06-01T15:00:00.000Z"}});
            // Has no parent, so it belongs to another business. The tests use it to see that
            // nothing is written to it or read from it.
            tx.put("tenants", {{"id", "other"}, {"tradeName", "Otra"}});
            tx.put("users", {{"id", "a1"},
                             {"tenantId", "root"},
                             {"name", "Rosa"},
                             {"role", "ADMIN"},
                             {"passwordHash", hash.hash},
                             {"salt", hash.salt}});
        });
        // Read back after the write has finished, so the session carries the user as the store
        // returns it.
        user = *s.db->read({"users"}, [](Transaction& tx) { return tx.get("users", "a1"); });
    }
    // Reads the store on each call, so a copy taken before a save can be compared with one taken
    // after. The id must exist, because the result is dereferenced without a check.
    Json tenant(const char* id) {
        return *s.db->read({"tenants"}, [&](Transaction& tx) { return tx.get("tenants", id); });
    }
    // Makes a plain call out of one that answers through a callback. A failed outcome is thrown as
    // a UserError, so error_of reads it just as it does for `save`.
    Json confirmed(const std::string& section, const Json& values, const std::string& password) {
        std::optional<tiquel::core::Outcome> answer;
        settings.save_confirmed(
            "", section, values, password,
            tiquel::core::CommandTable::Done([&](tiquel::core::Outcome o) { answer = std::move(o); }));
        // If the callback has not run by now there is no answer to return, and a logic_error keeps
        // this apart from a refusal.
        if (!answer) throw std::logic_error("sin respuesta");
        if (!answer->ok()) throw tiquel::UserError(answer->error);
        return answer->value;
    }
};

// The RUC has a valid check digit, which `save` needs since the fixture is no sandbox. The
// business name is in lower case so that a test can see it stored in capitals.
const Json kBusinessForm = {
    {"businessName", "el trigal sac"}, {"tradeName", "El Trigal"}, {"taxId", "20131312955"},
    {"address", "Av. Grau 123"},       {"city", "Barranco"},       {"businessType", "PANADERIA"}};

TEST(BusinessSettings, TheBusinessDataAndItsRucReachTheStoresThatHadNone) {
    Business b;
    // The RUC is blank, so the ticket's header shows a notice in place of the trade name, although
    // the record has one.
    EXPECT_TRUE(b.settings.view("")["business"]["incomplete"]);
    EXPECT_EQ(b.settings.view("")["ticket"]["header"]["title"], "Datos del negocio sin completar");
    const Json v = b.settings.save("", "business", kBusinessForm);
    EXPECT_FALSE(v["business"]["incomplete"]);
    EXPECT_EQ(v["ticket"]["header"]["title"], "El Trigal");
    EXPECT_EQ(b.tenant("root")["businessName"], "EL TRIGAL SAC");
    // The time of the change comes from the fixture's clock and not from the computer's.
    EXPECT_EQ(b.tenant("root")["updatedAt"], "2027-01-02T15:00:00.000Z");
    EXPECT_EQ(b.tenant("branch")["taxId"], "20131312955");
    EXPECT_FALSE(b.tenant("other").contains("taxId"));
    EXPECT_FALSE(b.tenant("branch").contains("tradeName"));  // the rest stays the store's own

    // Once the branch issued a BOLETA under it, the RUC stays.
    b.s.db->write({"sales"}, [](Transaction& tx) {
        // The receipt is the branch's, yet it is the root's form that is refused below. They share
        // the RUC, so a receipt from either store fixes it for both.
        tx.put("sales", {{"id", "s1"}, {"tenantId", "branch"}, {"documentType", "BOLETA"}});
    });
    Json changed = kBusinessForm;
    changed["taxId"] = "20100047218";
    EXPECT_EQ(error_of([&] { b.settings.save("", "business", changed); }),
              "El RUC no se puede cambiar: esta tienda ya emitió boletas o facturas con el actual.");
    // The message is the one about erasing, although a receipt was issued too: the blank is looked
    // at first.
    changed["taxId"] = "";
    EXPECT_EQ(error_of([&] { b.settings.save("", "business", changed); }),
              "El RUC no se puede borrar una vez registrado.");
    // Neither of the two refused forms changed the RUC.
    EXPECT_EQ(b.tenant("root")["taxId"], "20131312955");
}

TEST(BusinessSettings, TheRateIsTheRucsAndARefusedFormWritesNothing) {
    Business b;
    // Gives both stores the same RUC, which is what the schedule saved next is shared by.
    b.settings.save("", "business", kBusinessForm);
    // The periods touch without crossing: one ends on the 10th and the other starts on the 11th.
    // The fixture's day is 2 January 2027, so today's rate comes from the first.
    const Json v = b.settings.save(
        "", "igv", Json::parse(R"({"periods":[{"rate":"18","validFrom":"2020-01-01","validUntil":"2027-01-10"},
                                              {"rate":"10.5","validFrom":"2027-01-11","validUntil":""}]})"));
    EXPECT_EQ(v["igv"]["todayRate"], "18 %");
    EXPECT_EQ(b.tenant("branch")["igvSchedule"], b.tenant("root")["igvSchedule"]);
    EXPECT_EQ(b.tenant("root")["igvSchedule"].size(), 2u);

    const Json before = b.tenant("root");
    // Moves the clock so that a refused save that still wrote the record would leave another
    // `updatedAt`. At the same instant the comparison with `before` could miss it.
    b.now += std::chrono::hours(1);
    EXPECT_EQ(error_of([&] {
                  b.settings.save("", "ticket", {{"paperWidth", "76mm"}});
              }),
              "El papel del ticket es de 58 u 80 mm.");
    // An unknown section is refused by name and not passed over in silence.
    EXPECT_EQ(error_of([&] { b.settings.save("", "colores", Json::object()); }),
              "Sección de configuración desconocida: colores");
    EXPECT_EQ(b.tenant("root"), before);
    b.settings.save("", "ticket", {{"paperWidth", "58mm"}, {"ticketSlogan", "Pan de verdad"}});
    EXPECT_EQ(b.tenant("root")["paperWidth"], "58mm");
    // The preview is drawn from the values it is given: the title is "Trigal 2" while the stored
    // trade name is "El Trigal".
    EXPECT_EQ(b.settings.preview("", "ticket", {{"paperWidth", "80mm"}, {"tradeName", "Trigal 2"}})["header"]["title"],
              "Trigal 2");
}

TEST(BusinessSettings, DollarsAskThePasswordAndOnlyAnAdministratorOfTheBusinessSaves) {
    Business b;
    const Json dollars = {{"enableDualCurrency", true}, {"exchangeRateBuy", "3.70"}, {"exchangeRateSell", "3.75"}};
    // The store does not take dollars yet, so this form turns them on, and that is the change that
    // needs the password.
    EXPECT_TRUE(b.settings.needs_password("", "currency", dollars));
    // A plain `save` refuses the form too, so a caller that does not ask `needs_password` first
    // cannot get round the confirmation.
    EXPECT_EQ(error_of([&] { b.settings.save("", "currency", dollars); }),
              "Confirme con su contraseña para cambiar el cobro en dólares.");
    EXPECT_EQ(error_of([&] { b.confirmed("currency", dollars, "otra"); }), "Contraseña incorrecta. Intenta de nuevo.");
    // Neither the save without a password nor the one with a wrong password wrote the field.
    EXPECT_FALSE(b.tenant("root").contains("enableDualCurrency"));
    // The view returns the rate as text for the form.
    EXPECT_EQ(b.confirmed("currency", dollars, "clave-segura")["currency"]["exchangeRateSell"], "3.75");
    EXPECT_EQ(b.tenant("root")["enableDualCurrency"], true);
    // The rates alone change without it.
    EXPECT_EQ(b.settings.save("", "currency",
                              {{"enableDualCurrency", true},
                               {"exchangeRateBuy", "3.71"},
                               {"exchangeRateSell", "3.76"}})["currency"]["exchangeRateBuy"],
              "3.71");

    // The session is in "root", so a store of another business cannot even be viewed, while its
    // own branch can.
    EXPECT_EQ(error_of([&] { b.settings.view("other"); }),
              "Violacion de seguridad multi-tenant: la tienda no pertenece a esta empresa");
    EXPECT_EQ(b.settings.view("branch")["storeName"], "Sur");
    // Changes the session's copy; the stored user is still an ADMIN. The role in the session is
    // enough for the refusal.
    b.user["role"] = "CASHIER";
    EXPECT_EQ(error_of([&] {
                  b.settings.save("", "ticket", {{"paperWidth", "58mm"}});
              }),
              "Solo un administrador del negocio cambia su configuración.");
    // Adding a store does not go through `save`, so it needs the same check of its own.
    EXPECT_EQ(error_of([&] {
                  b.settings.add_store({{"storeName", "Norte"}});
              }),
              "Solo un administrador del negocio cambia su configuración.");
}

TEST(BusinessSettings, ANewStoreIsABranchOfTheBusiness) {
    Business b;
    // Saved first so that there is a RUC for the new branch to copy.
    b.settings.save("", "business", kBusinessForm);
    const Json out = b.settings.add_store({{"storeName", "Norte"}, {"address", "Av. Túpac 9"}});
    // The id is made when the store is added, so the test has to take it from the answer.
    const std::string id = out["added"];
    const Json norte = b.tenant(id.c_str());
    EXPECT_EQ(norte["parentTenantId"], "root");
    EXPECT_EQ(norte["taxId"], "20131312955");
    // The form gave no city, and the business's own, Barranco, is not passed on.
    EXPECT_EQ(norte["city"], "Lima");
    std::vector<std::string> names;
    for (const auto& s : out["stores"]) names.push_back(s["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"El Trigal", "Norte", "Sur"}));  // the main one, then by name
    // The session works in the root, so that is the store marked as in use.
    EXPECT_TRUE(out["stores"][0]["inUse"]);
    // The root first and the new branch second among the stores of the RUC; neither went up yet.
    EXPECT_EQ(out["stores"][0]["seriesIndex"], 1);
    // The series index follows the order of creation and the list follows the names. The root has
    // 1, "Sur" of June 2026 comes next, and "Norte", made at the fixture's `now` of January 2027,
    // gets 3 although it is listed second.
    EXPECT_EQ(out["stores"][1]["seriesIndex"], 3);  // "Norte" was made after "Sur"
    EXPECT_EQ(out["stores"][1]["cloud"], "Pendiente: se registra al sincronizar");
    // Changes the branch by its id while the session stays in the root.
    b.settings.save_store(id, {{"storeName", "Norte 2"}, {"address", "Av. Túpac 10"}, {"city", "Comas"}});
    EXPECT_EQ(b.tenant(id.c_str())["city"], "Comas");
    // The same limit holds for writing as for viewing: the store must belong to the business of
    // the session.
    EXPECT_EQ(error_of([&] {
                  b.settings.save_store("other", {{"storeName", "X"}});
              }),
              "Violacion de seguridad multi-tenant: la tienda no pertenece a esta empresa");
}

}  // namespace
