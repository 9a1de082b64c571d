// The device access rules without a cloud: stored state, what the device says about itself,
// names and addresses, texts, the countdown, the retry schedule, the administrator code's
// counters, and the identity kept in the settings.
#include <gtest/gtest.h>

#include <regex>

#include "core/errors.hpp"
#include "device/device_access.hpp"
#include "device/device_commands.hpp"
#include "device/device_rules.hpp"
#include "store/settings.hpp"
#include "sync_fixture.hpp"
#include "test_util.hpp"

using nlohmann::json;
namespace device = tiquel::device;

namespace {

// A parse gives an empty optional instead of throwing: the first text lacks checkedAt, the second
// has a number as its status, and the third is valid JSON but a string rather than an object.
TEST(DeviceRules, StoredStateAndRequestNeedTheirTextFields) {
    EXPECT_FALSE(device::parse_state(json::parse(R"({"status":"APPROVED"})")));
    EXPECT_FALSE(device::parse_state(json::parse(R"({"status":1,"checkedAt":"x"})")));
    EXPECT_FALSE(device::parse_state(json::parse(R"("APPROVED")")));
    const auto s = device::parse_state(json::parse(
        R"({"status":"APPROVED","tenantId":"t1","deviceName":"Caja","checkedAt":"2026-12-01T00:00:00Z","seriesSlot":3,"deviceClass":"WAITER"})"));
    ASSERT_TRUE(s);
    // The round trip guards the field names: a field that to_json wrote under another key than
    // parse_state reads would come back different.
    EXPECT_EQ(device::parse_state(s->to_json()), s);
    EXPECT_EQ(s->seriesSlot, 3);

    EXPECT_FALSE(device::parse_pending(json::parse(R"({"requestId":"r","nonce":"n"})")));
    const auto p =
        device::parse_pending(json::parse(R"({"requestId":"r","nonce":"n","expiresAt":"e","email":"a@b.pe"})"));
    ASSERT_TRUE(p);
    // businessId may be missing without making the request invalid, unlike the fields left out of
    // the text above.
    EXPECT_FALSE(p->businessId);

    // A cloud answer without a row is a device the cloud does not know.
    EXPECT_EQ(device::state_from_row(nullptr, "now").status, "UNREGISTERED");
    // Cloud rows use snake_case keys, while the stored state uses camelCase. A null series_slot
    // must become an empty optional, not slot 0.
    const json row = {
        {"status", "SUSPENDED"}, {"tenant_id", "t1"}, {"device_name", "Caja 2"}, {"series_slot", nullptr}};
    const auto fromRow = device::state_from_row(&row, "now");
    EXPECT_EQ(fromRow.status, "SUSPENDED");
    EXPECT_EQ(fromRow.tenantId, "t1");
    EXPECT_FALSE(fromRow.seriesSlot);
}

// Selling needs APPROVED and a class other than WAITER, and a device without a class sells like a
// POS. Only PENDING and UNREGISTERED await approval; SUSPENDED and REVOKED do neither, so the two
// answers are not opposites.
TEST(DeviceRules, WhoMaySellAndWhoAwaits) {
    struct Case {
        std::string status;
        std::optional<std::string> deviceClass;
        bool sells, awaits;
    };
    for (const Case& c : std::vector<Case>{{"APPROVED", "POS", true, false},
                                           {"APPROVED", std::nullopt, true, false},
                                           {"APPROVED", "WAITER", false, false},
                                           {"PENDING", "POS", false, true},
                                           {"UNREGISTERED", std::nullopt, false, true},
                                           {"SUSPENDED", "POS", false, false},
                                           {"REVOKED", "POS", false, false}}) {
        device::DeviceState s = device::default_state("now");
        s.status = c.status;
        s.deviceClass = c.deviceClass;
        EXPECT_EQ(device::can_sell(s), c.sells) << c.status;
        EXPECT_EQ(device::awaiting_approval(s), c.awaits) << c.status;
    }
}

TEST(DeviceRules, WhatTheDeviceSaysAboutItself) {
    struct Case {
        std::string ua, os, browser;
    };
    // The order of the checks matters because user agents contain each other's words: Edge also
    // says Chrome and Safari, Chrome also says Safari, and Android also says Linux. The most
    // specific word has to be tried first, and an engine without a known browser name gets the
    // generic text.
    for (const Case& c : std::vector<Case>{
             {"Mozilla/5.0 (Linux; Android 14) Chrome/120.0 Mobile Safari/537.36", "Android", "Google Chrome"},
             {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0) Version/17.0 Mobile Safari/604.1", "iOS", "Apple Safari"},
             {"Mozilla/5.0 (Windows NT 10.0; Win64) Chrome/120.0 Safari/537.36 Edg/120.0", "Windows", "Microsoft Edge"},
             {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) Gecko/20100101 Firefox/121.0", "macOS", "Mozilla Firefox"},
             {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)", "Linux", "Navegador web"},
             {"", "Sistema desconocido", "Navegador web"}}) {
        const json info = device::device_info(c.ua, "", 0, "DESKTOP");
        EXPECT_EQ(info["osInfo"], c.os) << c.ua;
        EXPECT_EQ(info["browserInfo"], c.browser) << c.ua;
    }
    // With an empty graphics name and 0 processors, the generic name stands alone and no "0
    // nucleos" is added.
    EXPECT_EQ(device::device_info("", "", 0, "WEB")["hardwareSummary"], "Grafica generica");
    // Of the ANGLE text only the middle part is kept, without "Mesa" and "(R)". The card's own
    // parentheses, "(KBL GT2)", stay, so cutting at the first closing parenthesis would be wrong.
    EXPECT_EQ(device::device_info("", "ANGLE (Intel, Mesa Intel(R) UHD Graphics 620 (KBL GT2), OpenGL 4.6)", 8,
                                  "WEB")["hardwareSummary"],
              "Intel UHD Graphics 620 (KBL GT2) · 8 nucleos");
    // Only the graphics name is cut to 40 characters; the processor count is added afterwards and
    // is never lost to the cut.
    const std::string long_gpu(60, 'G');
    EXPECT_EQ(device::device_info("", long_gpu, 4, "WEB")["hardwareSummary"], std::string(40, 'G') + " · 4 nucleos");

    // The name is put together from the osInfo and browserInfo of the report, so a report without
    // them, as below, needs a fixed name.
    EXPECT_EQ(device::default_device_name(device::device_info("X11; Linux Chrome/1", "", 0, "DESKTOP")),
              "Linux - Google Chrome");
    EXPECT_EQ(device::default_device_name(json::object()), "Equipo nuevo");
    EXPECT_EQ(device::platform_label("DESKTOP"), "Aplicacion de escritorio");
    EXPECT_EQ(device::platform_label("ANDROID"), "Aplicacion Android");
    EXPECT_EQ(device::platform_label("WEB"), "Navegador");
}

TEST(DeviceRules, NamesAndAddresses) {
    EXPECT_EQ(device::checked_device_name("  Caja 1  "), "Caja 1");
    EXPECT_EQ(device::checked_device_name(std::string(80, 'n')), std::string(80, 'n'));
    // Eighty letters with accents are eighty characters, not bytes.
    std::string accents;
    // Each "ñ" takes two bytes in UTF-8, so this name is 160 bytes long and would fail a limit
    // counted in bytes.
    for (int i = 0; i < 80; ++i) accents += "ñ";
    EXPECT_EQ(device::checked_device_name(accents), accents);
    // Three spaces fail because the length is checked after trimming, which leaves nothing; 81 is
    // the first length over the limit.
    for (const std::string& bad : std::vector<std::string>{"", "   ", std::string(81, 'n')})
        EXPECT_EQ(tiquel::test::error_of([&] { device::checked_device_name(bad); }),
                  "El nombre del equipo debe tener de 1 a 80 caracteres.");

    EXPECT_EQ(device::checked_email("  Rosa@Bodega.PE "), "rosa@bodega.pe");
    // Each address breaks one rule: a part before the at sign, a dot in the domain with something
    // after it, no inner spaces, a single at sign, and a bounded length (the last one has 161
    // characters).
    for (const std::string& bad :
         std::vector<std::string>{"", "rosa", "@bodega.pe", "rosa@bodega", "ro sa@bodega.pe", "a@b@c.pe",
                                  "rosa@bodega.", std::string(151, 'a') + "@bodega.pe"})
        EXPECT_EQ(tiquel::test::error_of([&] { device::checked_email(bad); }), "Escriba un correo válido.") << bad;
}

TEST(DeviceRules, TextsOfAnswersAndStatuses) {
    EXPECT_EQ(device::request_end_text("REJECTED", std::nullopt), "Un administrador rechazó la solicitud.");
    // The administrator's note is trimmed and added after the sentence. An empty note, as in the
    // CANCELLED case below, must add nothing, not even a trailing space.
    EXPECT_EQ(device::request_end_text("REJECTED", std::string(" Use la caja 1 ")),
              "Un administrador rechazó la solicitud. Use la caja 1");
    EXPECT_EQ(device::request_end_text("CANCELLED", std::string("")), "La solicitud fue cancelada.");
    EXPECT_EQ(device::request_end_text("EXPIRED", std::nullopt), device::kRequestExpired);
    EXPECT_EQ(device::request_end_text("REDEEMED", std::nullopt), "Este permiso ya se usó. Envíe una solicitud nueva.");

    EXPECT_EQ(device::status_screen("UNREGISTERED").title, "Iniciar sesión");
    EXPECT_EQ(device::status_screen("PENDING").label, "Pendiente");
    EXPECT_EQ(device::status_screen("SUSPENDED").message,
              "Un administrador pausó este equipo. Podrá operar cuando lo reactive.");
    EXPECT_EQ(device::status_screen("REVOKED").title, "Equipo revocado");

    // Milliseconds are cut down to whole seconds, so 59,999 shows 0:59, and negative time shows
    // 0:00. Hours appear only from 3,600,000 on: 7,322,000 ms is 7322 s, which is 2 h, 2 min and 2
    // s.
    for (const auto& [ms, text] : std::vector<std::pair<std::int64_t, std::string>>{{0, "0:00"},
                                                                                    {-5000, "0:00"},
                                                                                    {59'999, "0:59"},
                                                                                    {61'000, "1:01"},
                                                                                    {3'599'000, "59:59"},
                                                                                    {3'600'000, "1:00:00"},
                                                                                    {7'322'000, "2:02:02"}})
        EXPECT_EQ(device::countdown(ms), text) << ms;
}

TEST(DeviceRules, RetryWaitsStayWithinTwentyPercent) {
    // The random source is passed in, so its range can be walked by hand. The last value stands
    // for the upper end, as generators of this kind give numbers below 1.
    for (const double u : {0.0, 0.25, 0.5, 0.75, 0.999999}) {
        const auto waits = device::retry_delays([u] { return u; });
        // ASSERT stops the test here, because the loop below indexes the three waits.
        ASSERT_EQ(waits.size(), 3u);
        const std::int64_t base[] = {1500, 4000, 8000};
        for (int i = 0; i < 3; ++i) {
            // The first wait may run from 1200 to 1800 ms. The bases are multiples of 10, so the
            // integer division loses nothing.
            EXPECT_GE(waits[i], base[i] * 8 / 10);
            EXPECT_LE(waits[i], base[i] * 12 / 10);
        }
    }
}

TEST(DeviceRules, AdministratorCodeCounters) {
    json map = json::object();
    const std::int64_t t0 = 1'000'000;
    device::CodeCounters c = device::counters_for(map, "duena@bodega.pe");
    EXPECT_FALSE(device::code_send_refusal(c, t0));
    c.lastSentAt = t0;
    // The wait between codes is 60 s: 15.5 s have passed, 44.5 remain, and the text rounds up to
    // 45 so that nobody is told to come back too early. At exactly 60 s the refusal ends.
    EXPECT_EQ(device::code_send_refusal(c, t0 + 15'500), "Espere 45 s para pedir otro código.");
    EXPECT_FALSE(device::code_send_refusal(c, t0 + 60'000));

    std::vector<std::string> texts;
    for (int i = 0; i < 5; ++i) {
        // wrong_code returns the new counters with the text and the caller has to keep them;
        // without carrying next into c, each try would count as the first.
        auto [next, text] = device::wrong_code(c, t0);
        c = next;
        texts.push_back(text);
    }
    EXPECT_EQ(texts[0], "Código incorrecto o vencido. Le quedan 4 intentos.");
    EXPECT_EQ(texts[3], "Código incorrecto o vencido. Le quedan 1 intento.");
    // The fifth wrong code starts the lock instead of announcing zero attempts left.
    EXPECT_EQ(texts[4], "Demasiados intentos. Espere 15 min para volver a intentar.");
    // After 14 min 30 s of the 15 min lock, half a minute remains, and it is rounded up to 1 min
    // rather than shown as 0.
    EXPECT_EQ(device::code_lock_refusal(c, t0 + 14 * 60'000 + 30'000),
              "Demasiados intentos. Espere 1 min para volver a intentar.");
    EXPECT_FALSE(device::code_lock_refusal(c, t0 + 15 * 60'000));
    // Kept per address in the settings' JSON map.
    map = device::with_counters(map, "duena@bodega.pe", c);
    const auto back = device::counters_for(map, "duena@bodega.pe");
    EXPECT_EQ(back.lockedUntil, c.lockedUntil);
    // An address without an entry starts from zero, so one person's wrong codes do not lock
    // another.
    EXPECT_EQ(device::counters_for(map, "otra@bodega.pe").failures, 0);
}

// ---- Identity kept in the settings --------------------------------------------------------

struct Settings {
    // Must be declared before settings, whose initializer uses its path; members are built in the
    // order of declaration and destroyed in reverse.
    tiquel::test::ScratchDir dir;
    tiquel::store::SettingsStore settings{dir.path() / "settings.json"};
    tiquel::store::SettingsStore session;
    tiquel::test::ManualTimers timers;

    // Builds a new DeviceAccess over the same two stores, which is how the tests act out a
    // restart. The options hold plain pointers to the members, so this Settings has to outlive
    // what is returned. The connection gives nothing, so no cloud is reached.
    std::unique_ptr<device::DeviceAccess> access(std::optional<tiquel::access::DeviceIdentity> native = std::nullopt) {
        device::DeviceAccessOptions o;
        o.settings = &settings;
        o.session = &session;
        o.timers = &timers;
        o.offload = tiquel::test::inline_offload();
        o.connection = [] { return std::nullopt; };
        o.native = std::move(native);
        o.business_label = "etiqueta";
        return std::make_unique<device::DeviceAccess>(std::move(o));
    }
};

TEST(DeviceIdentityStore, InvalidStoredIdentityIsReplaced) {
    // Only lower-case hex matches, which is why the first stored identity below is invalid
    // although it is a UUID in capitals.
    const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    // The cases are an id in capitals, a secret of 42 characters instead of 43, a text that is not
    // JSON, and no stored value.
    for (
        const std::string stored :
        {R"({"deviceId":"8F14E45F-CEEA-467F-A0E6-000000000001","secret":"abcdefghijabcdefghijabcdefghijabcdefghij123"})",
         R"({"deviceId":"8f14e45f-ceea-467f-a0e6-000000000001","secret":"abcdefghijabcdefghijabcdefghijabcdefghij12"})",
         "no es json", ""}) {
        Settings s;
        if (!stored.empty()) s.settings.set(device::kIdentityKey, stored);
        const auto id = s.access()->base();
        EXPECT_TRUE(std::regex_match(id.deviceId, uuid)) << stored;
        // A bad secret replaces the whole identity: the well-formed id of the second case must not
        // survive next to a new secret.
        EXPECT_NE(id.deviceId, "8f14e45f-ceea-467f-a0e6-000000000001") << stored;
        EXPECT_EQ(id.secret.size(), 43u);
        // Created once, then the same on every start.
        EXPECT_EQ(s.access()->base(), id);
    }
    Settings s;
    const std::string good =
        R"({"deviceId":"8f14e45f-ceea-467f-a0e6-000000000001","secret":"abcdefghijabcdefghijabcdefghijabcdefghij123"})";
    s.settings.set(device::kIdentityKey, good);
    EXPECT_EQ(s.access()->base().deviceId, "8f14e45f-ceea-467f-a0e6-000000000001");
    // The host's identity comes first and is never written to the settings.
    const tiquel::access::DeviceIdentity native{"11111111-2222-8333-9444-555555555555", std::string(43, 'k')};
    // The native identity wins over a valid stored one, and the next check shows that the stored
    // text is left as it was.
    EXPECT_EQ(s.access(native)->base(), native);
    EXPECT_EQ(s.settings.get(device::kIdentityKey), good);
}

TEST(DeviceIdentityStore, BusinessBindingAndHeaders) {
    Settings s;
    const tiquel::access::DeviceIdentity native{"11111111-2222-8333-9444-555555555555", std::string(43, 'k')};
    // Entries that are empty or not text are dropped while reading, so one bad entry does not lose
    // the valid key beside it.
    s.settings.set(device::kBusinessKeysKey, R"(["negocio-a", "", 7])");
    auto a = s.access(native);
    EXPECT_EQ(a->business_keys(), std::vector<std::string>{"negocio-a"});
    // A refused binding must leave the current identity alone, so effective() is still the native
    // one.
    EXPECT_FALSE(a->bind_business(std::string("negocio-b")));  // not held
    EXPECT_EQ(a->effective(), native);
    EXPECT_TRUE(a->bind_business(std::string("negocio-a")));
    const auto derived = a->effective();
    // The derived identity depends only on the base identity, the business key and the label set
    // in the options, so it can be computed again after a restart instead of being stored.
    EXPECT_EQ(derived, tiquel::access::business_identity(native, "negocio-a", "etiqueta"));
    EXPECT_EQ(a->cloud_identity().device_id, derived.deviceId);
    EXPECT_EQ(a->cloud_identity().device_secret, derived.secret);
    EXPECT_EQ(s.session.get(device::kActiveBusinessKey), "negocio-a");
    EXPECT_EQ(s.settings.get(device::kActiveBusinessKey), "negocio-a");
    // A restart binds the mirrored business again.
    tiquel::store::SettingsStore fresh_session;
    // Assigning into the member empties the session but keeps its address, to which the existing
    // access object still points. Only the copy in the settings is left to restore the binding
    // from.
    s.session = fresh_session;
    EXPECT_EQ(s.access(native)->effective(), derived);
    EXPECT_TRUE(a->bind_business(std::nullopt));
    EXPECT_EQ(s.session.get(device::kActiveBusinessKey), "");

    // Each identity keeps its own state; a state without its text fields counts as none.
    s.settings.set(device::kStateKey, R"({"status":"APPROVED","checkedAt":"x","tenantId":"t1"})");
    s.settings.set(std::string(device::kBusinessStatePrefix) + "negocio-a", R"({"status":"APPROVED"})");
    // No business is bound at this point, so the state comes from the plain key.
    EXPECT_EQ(a->state().tenantId, "t1");
    a->bind_business(std::string("negocio-a"));
    // The approval stored for the base identity must not show through here, or a device approved
    // in one place would count as approved for a business that never did so.
    EXPECT_EQ(a->state().status, "UNREGISTERED");
    EXPECT_FALSE(a->has_stored_state());
    EXPECT_EQ(a->terminal_view()["status"], "PENDING");
    EXPECT_EQ(a->terminal_view()["deviceName"], "Este equipo");
    EXPECT_EQ(a->terminal_view()["fingerprint"], tiquel::access::terminal_fingerprint(derived.deviceId));
}

}  // namespace

namespace {

TEST(DeviceCommandsView, GateAndTheCounterNotice) {
    Settings s;
    auto access = s.access();
    tiquel::shell::ShellState shell;
    device::DeviceCommands commands(*access, s.settings, shell, "DESKTOP",
                                    [](const std::string& tenant) { return tenant; });
    // Never approved: the device access screen; approved: the shell; a remote administrator's
    // session lets an unapproved device operate.
    EXPECT_EQ(commands.gate(), "DEVICE");
    // Writes the state directly into the settings, under the key used when no business is bound.
    // The commands object is not rebuilt, so its answers have to follow the stored state at each
    // call.
    const auto store_state = [&](const std::string& status, const std::string& device_class) {
        device::DeviceState st = device::default_state("2026-12-01T10:00:00.000Z");
        st.status = status;
        st.tenantId = "t1";
        st.deviceClass = device_class;
        s.settings.set(device::kStateKey, st.to_json().dump());
    };
    store_state("APPROVED", "POS");
    EXPECT_EQ(commands.gate(), "");
    EXPECT_TRUE(commands.may_sell());
    store_state("SUSPENDED", "POS");
    EXPECT_EQ(commands.gate(), "DEVICE");
    // Entering and selling are separate rights: the remote session opens the gate of a SUSPENDED
    // device, yet may_sell still answers no.
    s.settings.set(device::kRemoteAdminKey, "t1");
    EXPECT_EQ(commands.gate(), "");
    EXPECT_FALSE(commands.may_sell());

    struct Case {
        std::string status, device_class, role, form_factor, title, text_start;
        json action;
    };
    // The phone rule comes before the role: a PENDING device with an ADMIN offers selfApprove on a
    // desktop but no action on a phone. An approved WAITER device still gets a notice, because
    // approval alone does not open the counter.
    for (const Case& c : std::vector<Case>{
             {"APPROVED", "WAITER", "CASHIER", "DESKTOP", "Este equipo no está autorizado para la caja",
              "Este es un equipo de mesero", "notifyAdmin"},
             {"PENDING", "POS", "ADMIN", "DESKTOP", "Este equipo no está autorizado para la caja", "Por seguridad",
              "selfApprove"},
             {"PENDING", "POS", "CASHIER", "DESKTOP", "Este equipo no está autorizado para la caja", "Por seguridad",
              "notifyAdmin"},
             {"PENDING", "POS", "ADMIN", "PHONE", "Cobrar se hace en tablet o PC", "Desde el teléfono", nullptr}}) {
        store_state(c.status, c.device_class);
        shell.user = json{{"id", "u1"}, {"role", c.role}, {"email", "u@b.pe"}, {"allowedModules", json::array()}};
        const json notice = commands.notice(c.form_factor);
        EXPECT_EQ(notice["title"], c.title) << c.role << c.form_factor;
        // rfind with position 0 tests only the start of the text, so the rest of the wording can
        // change without touching this table.
        EXPECT_EQ(notice["text"].get<std::string>().rfind(c.text_start, 0), 0u) << notice.dump();
        EXPECT_EQ(notice["action"], c.action) << c.role << c.form_factor;
    }
}

}  // namespace

namespace {

TEST(DeviceCommandRules, ARequestNeedsASanePassword) {
    EXPECT_EQ(tiquel::test::error_of([] { device::check_request_password(""); }), "Escriba su contraseña.");
    EXPECT_EQ(tiquel::test::error_of([] { device::check_request_password(std::string(1025, 'x')); }),
              "La contraseña es demasiado larga.");
    // 1024 is the longest password allowed, and "(sin error)" is what error_of gives when nothing
    // was thrown.
    EXPECT_EQ(tiquel::test::error_of([] { device::check_request_password(std::string(1024, 'x')); }), "(sin error)");
}

// What a window reports is bounded before it reaches the cloud: a processor count of a
// billion reads as 1,024, a negative one as none.
TEST(DeviceCommandRules, AWindowsReportIsBounded) {
    EXPECT_EQ(device::reported_device_info("", "GPU", 1'000'000'000, "WEB")["hardwareSummary"], "GPU · 1024 nucleos");
    // A negative count is treated like an unknown one: the processor part is left out rather than
    // shown as 0.
    EXPECT_EQ(device::reported_device_info("", "GPU", -4, "WEB")["hardwareSummary"], "GPU");
    EXPECT_EQ(device::reported_device_info("", "GPU", 4, "WEB")["platform"], "WEB");
}

}  // namespace
