/*
 * Serves the commands of the billing settings: loading the registration, saving it, saving the
 * certificate, and enabling or removing signing on this device. The commands that change something
 * in the cloud share one path: check the administrator, get a cloud client, have the password
 * confirmed, send the request through offload_, and answer in a callback. Checks made before the
 * asynchronous part throw UserError, while later failures go through done.fail. Callbacks may run
 * after the object is gone, so they look at alive first.
 */
#include "settings/billing_settings.hpp"

#include "settings/settings_rules.hpp"

#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/links.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "einvoice/outbox.hpp"
#include "einvoice/signing_keys.hpp"
#include "pos/numbering.hpp"
#include "shell/modules.hpp"
#include "store/database.hpp"

namespace tiquel::settings {

using core::text_of;

namespace {

const char* const kEnvironments[] = {"BETA", "PRODUCCION", "SIMULACION"};
// What the form sends on: the registration's fields, and the SOL ones only when typed.
const char* const kCompanyFields[] = {"ruc",        "legal_name", "trade_name", "address_line",       "ubigeo",
                                      "department", "province",   "district",   "establishment_code", "environment"};

}  // namespace

// Any value other than the two tested, an empty one included, gets the BETA label, so a new
// environment needs its own line here.
std::string environmentLabel(const std::string& e) {
    if (e == "PRODUCCION") return "Producción";
    if (e == "SIMULACION") return "Simulación (no se envía a SUNAT)";
    return "Pruebas (BETA)";
}

// Status 0 means that no HTTP answer arrived, so there is no body to explain the failure.
// Otherwise the text is made from the body and the status.
std::string billingSettingsError(const sync::CloudAnswer& a) {
    if (a.status == 0) return "No se pudo conectar con el servicio de facturacion";
    return einvoice::billingErrorText(a.body, a.status, "El servicio de facturacion respondio");
}

BillingSettings::BillingSettings(store::Database& db, pos::DocumentNumbering& numbering, einvoice::SigningKeys& keys,
                                 shell::SessionSource session,
                                 std::function<std::optional<sync::CloudClient>()> account,
                                 access::PasswordCheck password_check, core::Background offload, core::Clock clock)
    : db_(db),
      numbering_(numbering),
      keys_(keys),
      session_(std::move(session)),
      account_(std::move(account)),
      password_check_(std::move(password_check)),
      offload_(std::move(offload)),
      clock_(std::move(clock)) {}

// Asks for the session on each call instead of keeping one, so a change of user or role counts
// from the next command on. The commands start with it and take the store's id from the session it
// returns, not from the form.
shell::Session BillingSettings::admin() {
    shell::Session e = session_();
    if (!shell::is_admin_role(e.role())) throw UserError("Solo un administrador del negocio cambia su configuración.");
    return e;
}

// An unset account function and one that returns no client are treated alike: both end in the
// message that there is no cloud session.
sync::CloudClient BillingSettings::account_or_refuse() {
    auto client = account_ ? account_() : std::nullopt;
    if (!client) throw UserError(kNoCloudSession);
    return std::move(*client);
}

// Only the store's id is encoded, so that it stays one segment of the path. The operation goes in
// as it is and has to be a plain literal: store "t1" with "config" gives
// "sunat/admin/companies/t1/config".
std::string BillingSettings::path(const std::string& store, const char* operation) const {
    return "sunat/admin/companies/" + core::percent_encode(store) + "/" + operation;
}

// Fetches the registration and the certificate from the cloud, then adds what this device knows:
// suggestions from the tenant's record and the state of its signing key.
void BillingSettings::load(core::CommandTable::Done done) {
    const shell::Session e = admin();
    const auto client = account_or_refuse();
    struct Answers {
        sync::CloudAnswer config, certificate;
    };
    const std::string store = e.tenantId;
    core::run_then<Answers>(
        offload_,
        [client, config = path(store, "config"), certificate = path(store, "certificate")] {
            // Braced initialisers are evaluated from left to right, so the two requests go out one
            // after the other, in a single piece of background work. The paths were made
            // beforehand, which keeps this function from touching the object.
            return Answers{client.api(config, nullptr, "GET"), client.api(certificate, nullptr, "GET")};
        },
        [this, alive = alive_.watch(), store, done = std::move(done)](Answers a) {
            // This has to come before any use of a member, since the settings object may have been
            // destroyed while the requests ran.
            if (!alive) return;
            // A 404 is a normal answer here: the store has no registration yet, or no certificate.
            // Other failures end the load, and the registration's error is the one reported when
            // both fail.
            if (!a.config.ok && a.config.status != 404) return done.fail(billingSettingsError(a.config));
            if (!a.certificate.ok && a.certificate.status != 404) return done.fail(billingSettingsError(a.certificate));
            Json environments = Json::array();
            for (const char* env : kEnvironments)
                environments.push_back({{"value", env}, {"label", environmentLabel(env)}});
            // Company and certificate start as null and are filled only from a good answer, so the
            // form finds both keys in either case. The "suggested" key appears only when there is
            // no registration.
            Json view = {{"storeId", store},
                         {"environments", environments},
                         {"confirmText", kConfirmProduction},
                         {"company", nullptr},
                         {"certificate", nullptr}};
            if (!a.config.ok) {
                // Not registered yet: the form starts from the store's own data.
                const auto record =
                    db_.read({"tenants"}, [&](store::Transaction& tx) { return tx.get("tenants", store); });
                // Without a local tenant record the fields are read from an empty object, so the
                // missing record does not stop the form from loading.
                const Json r = record.value_or(Json::object());
                view["suggested"] = {{"ruc", text_of(r, "taxId")},
                                     {"legal_name", text_of(r, "businessName")},
                                     {"trade_name", text_of(r, "tradeName")},
                                     {"address_line", text_of(r, "address")}};
            }
            if (a.config.ok) {
                Json company = a.config.body.value("company", Json::object());
                // The SOL fields are typed anew each time; nothing of them comes back.
                company["sol_user"] = "";
                company["sol_password"] = "";
                // Loading also passes the environment on to the numbering, so the device learns of
                // one that was set elsewhere without having to save the form.
                numbering_.rememberEnvironment(store, text_of(company, "environment"));
                view["company"] = company;
            }
            if (a.certificate.ok) view["certificate"] = a.certificate.body.value("certificate", Json::object());
            view["deviceSigning"] = device_signing_view(store);
            done(view);
        });
}

// Runs the given step only after the signed-in user's password has been checked. Done travels
// through it: a refusal ends the command here, and otherwise the next step receives done and must
// answer it.
void BillingSettings::confirmed(const std::string& password, core::CommandTable::Done done,
                                std::function<void(core::CommandTable::Done)> then) {
    const shell::Session e = admin();
    const auto actor = db_.read({"users"}, [&](store::Transaction& tx) { return tx.get("users", e.userId()); });
    // A user who is missing from the local store gets the same message as one with a wrong
    // password.
    if (!actor) throw UserError(kWrongPassword);
    password_check_(
        *actor, password,
        [alive = alive_.watch(), done = std::move(done), then = std::move(then)](access::PasswordVerdict v) {
            if (!alive) return;
            // Error means that the check itself did not work, so it has its own message and does
            // not tell the user that the password is wrong.
            if (v == access::PasswordVerdict::Error) return done.fail(kPasswordError);
            if (v == access::PasswordVerdict::No) return done.fail(kWrongPassword);
            then(done);
        });
}

// Administrator and cloud session are checked before the password, so a command that cannot go on
// is refused without the password check.
void BillingSettings::save(const Json& form, const std::string& password, core::CommandTable::Done done) {
    const shell::Session e = admin();
    const auto client = account_or_refuse();
    Json body = Json::object();
    // These fields go into the request even when they are empty, so clearing one on the form
    // reaches the cloud as an empty value.
    for (const char* name : kCompanyFields) body[name] = text_of(form, name);
    // An untyped SOL field is left out altogether. The form always shows these fields blank, so
    // sending them empty could not be told apart from a wish to erase them.
    for (const char* name : {"sol_user", "sol_password"})
        if (const std::string typed = text_of(form, name); !typed.empty()) body[name] = typed;
    // The key is present only when the box was ticked; otherwise the request does not mention it.
    if (core::flag_of(form, "confirm_production")) body["confirm_production"] = true;
    const std::string store = e.tenantId;
    // Client, body and store are captured by value because the password check and the request may
    // finish after save has returned.
    confirmed(password, std::move(done), [this, client, body, store](core::CommandTable::Done done) {
        core::run_then<sync::CloudAnswer>(
            offload_, [client, body, p = path(store, "config")] { return client.api(p, &body, "PUT"); },
            [this, alive = alive_.watch(), store, done](sync::CloudAnswer a) {
                if (!alive) return;
                if (!a.ok) return done.fail(billingSettingsError(a));
                Json company = a.body.value("company", Json::object());
                // Blanked as in load, so the saved registration can go straight back into the
                // form.
                company["sol_user"] = "";
                company["sol_password"] = "";
                // Only an accepted save gets this far, and the environment is taken from the
                // cloud's answer rather than from what was typed.
                numbering_.rememberEnvironment(store, text_of(company, "environment"));
                log::info("sunat", "datos de facturacion guardados para " + store);
                done(Json{{"message", "Datos de facturacion guardados"}, {"company", company}});
            });
    });
}

void BillingSettings::saveCertificate(const Json& form, const std::string& password, core::CommandTable::Done done) {
    const shell::Session e = admin();
    const auto client = account_or_refuse();
    // Checked before the password, so a form without a file is refused at once.
    if (text_of(form, "certificate_base64").empty()) throw UserError("Elija el archivo .pfx o .p12 del certificado.");
    const Json body = {{"certificate_base64", text_of(form, "certificate_base64")},
                       {"certificate_password", text_of(form, "certificate_password")}};
    const std::string store = e.tenantId;
    confirmed(password, std::move(done), [this, client, body, store](core::CommandTable::Done done) {
        core::run_then<sync::CloudAnswer>(
            offload_, [client, body, p = path(store, "certificate")] { return client.api(p, &body, "PUT"); },
            [alive = alive_.watch(), done](sync::CloudAnswer a) {
                if (!alive) return;
                if (!a.ok) return done.fail(billingSettingsError(a));
                const Json certificate = a.body.value("certificate", Json::object());
                // A missing flag counts as true, so the longer message with the advice appears
                // only when the cloud states that the RUC is not in the certificate's subject.
                done(Json{{"message", certificate.value("ruc_in_subject", true)
                                          ? "Certificado guardado"
                                          : "Certificado guardado. El RUC del negocio no aparece en el titular: revise "
                                            "que sea el correcto"},
                          {"certificate", certificate}});
            });
    });
}

// Shared by load, enabling and removing, so all three answer with the same shape. A missing tenant
// record is passed on as an empty object, and an empty label becomes "Caja 1".
Json BillingSettings::device_signing_view(const std::string& store) {
    const auto record = db_.read({"tenants"}, [&](store::Transaction& tx) { return tx.get("tenants", store); });
    Json view = keys_.status(store, record.value_or(Json::object()), clock_());
    if (text_of(view, "label").empty()) view["label"] = "Caja 1";
    return view;
}

void BillingSettings::enableDeviceSigning(const std::string& label, const std::string& password,
                                          core::CommandTable::Done done) {
    const shell::Session e = admin();
    const auto client = account_or_refuse();
    const std::string name(core::trim(label));
    // The name is measured after trimming, so one made of spaces is refused. The limit counts
    // characters and not bytes: sixty letters "ñ" take 120 bytes in UTF-8 and still fit.
    if (name.empty() || core::utf8_length(name) > 60)
        throw UserError("Escriba el nombre de la caja (hasta 60 caracteres).");
    const std::string store = e.tenantId;
    confirmed(password, std::move(done), [this, client, name, store](core::CommandTable::Done done) {
        const Json body = {{"device_label", name}};
        core::run_then<sync::CloudAnswer>(
            offload_, [client, body, p = path(store, "signing-key")] { return client.api(p, &body, "POST"); },
            [this, alive = alive_.watch(), store, name, done](sync::CloudAnswer a) {
                if (!alive) return;
                if (!a.ok) return done.fail(billingSettingsError(a));
                // By now the command has returned, so a UserError thrown by the import has no
                // caller to reach; it is turned into a failed answer here.
                try {
                    // The key goes straight into its sealed file; nothing of it is answered.
                    keys_.import(store, a.body.value("signing_key", Json::object()), name, clock_());
                } catch (const UserError& error) {
                    return done.fail(error.what());
                }
                log::info("sunat", "firma habilitada en esta caja para " + store);
                // The view is read after the import, so it shows the new key's state.
                done(Json{{"message", "Firma habilitada en esta caja"}, {"deviceSigning", device_signing_view(store)}});
            });
    });
}

// Works on this device alone, so it needs an administrator but no cloud session, and it can answer
// directly. The view is built after the removal to show the state that results.
Json BillingSettings::removeDeviceSigning() {
    const shell::Session e = admin();
    keys_.remove(e.tenantId);
    return Json{{"message", "Llave de firma quitada de esta caja"}, {"deviceSigning", device_signing_view(e.tenantId)}};
}

// The asynchronous commands receive done and answer later, while the removal returns its answer at
// once. The names declared for the arguments must match the keys read in the handlers. The
// handlers keep a pointer to this object, so it has to exist whenever one of them is called.
void BillingSettings::register_commands(core::CommandTable& table) {
    using core::ArgType;
    table.add_async("billing.load", {}, [this](const Json&, core::CommandTable::Done done) { load(std::move(done)); });
    table.add_async("billing.save", {{"form", ArgType::Object}, {"password", ArgType::Text}},
                    [this](const Json& a, core::CommandTable::Done done) {
                        save(a["form"], a["password"].get<std::string>(), std::move(done));
                    });
    table.add_async("billing.saveCertificate", {{"form", ArgType::Object}, {"password", ArgType::Text}},
                    [this](const Json& a, core::CommandTable::Done done) {
                        saveCertificate(a["form"], a["password"].get<std::string>(), std::move(done));
                    });
    table.add_async("billing.enableDeviceSigning", {{"label", ArgType::Text}, {"password", ArgType::Text}},
                    [this](const Json& a, core::CommandTable::Done done) {
                        enableDeviceSigning(a["label"].get<std::string>(), a["password"].get<std::string>(),
                                            std::move(done));
                    });
    table.add("billing.removeDeviceSigning", {}, core::Runs::OnLoop,
              [this](const Json&) { return removeDeviceSigning(); });
}

}  // namespace tiquel::settings
