/*
 * Shows and changes the store records of one business for its administrator. A request first takes
 * the session through admin(), then store_of() confirms that the store belongs to the session's
 * business, and the result is a JSON view or a write. A section save runs its form checks, makes
 * its changes in one transaction, tells the queue listener about the stores it touched and answers
 * with the record read back. save() and save_confirmed() meet in write_section(); the second gets
 * there once the password check has answered. Commands refuse by throwing UserError, except after
 * the password check, where the refusal goes through the command's done.
 */
#include "settings/business_settings.hpp"

#include <algorithm>

#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/numbers.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "documents/receipt.hpp"
#include "money/igv.hpp"
#include "pos/numbering.hpp"
#include "settings/settings_rules.hpp"
#include "shell/modules.hpp"
#include "store/business.hpp"
#include "store/database.hpp"

namespace tiquel::settings {

using core::text_of;

namespace {

constexpr const char* kForeignStore = "Violacion de seguridad multi-tenant: la tienda no pertenece a esta empresa";
constexpr const char* kMissingStore = "No se encontro la tienda para guardar la configuracion.";

bool is_section(std::string_view s) {
    return std::find(std::begin(kSections), std::end(kSections), s) != std::end(kSections);
}

// Takes any record shaped like a store, so view() can pass the stored one and preview() a copy
// overlaid with what was typed.
Json header_view(const Json& store) {
    const documents::IssuerHeader h = documents::issuerHeader(store);
    return {{"title", h.title}, {"subtitles", h.subtitles}, {"details", h.details}, {"slogan", h.slogan}};
}

// Serves both the stored schedule and a typed one that passed checked_igv(). A period without an
// end shows an empty validUntil, which checked_igv() turns back into null on saving. The banner is
// null when there is no ending notice for `now`.
Json igv_view(const Json& schedule, core::TimePoint now) {
    const auto periods = money::igvScheduleFrom(schedule);
    const auto notice = money::igvEndingNotice(periods, now);
    Json list = Json::array();
    for (const auto& p : periods)
        list.push_back({{"rate", p.rate},
                        {"validFrom", p.validFrom},
                        {"validUntil", p.validUntil ? Json(*p.validUntil) : Json("")},
                        {"note", p.note.value_or("")}});
    return {{"periods", list},
            {"todayRate", money::igvRateOn(periods, now) + " %"},
            {"banner", notice ? Json(money::igvEndingBannerText(*notice)) : Json(nullptr)}};
}

std::string number_or_empty(const Json& store, const char* name) {
    const auto n = core::optional_number_of(store, name);
    return n ? core::js_number_text(*n) : std::string();
}

// The stores of the business sharing `ruc` (an empty RUC is shared by the stores without one).
std::vector<Json> stores_with_ruc(store::Transaction& tx, const std::string& store_id, const std::string& ruc) {
    std::vector<Json> out;
    // An id whose record is not found is skipped, so callers can use what they get without testing
    // it.
    for (const auto& id : store::business_stores(tx, store_id))
        if (auto t = tx.get("tenants", id); t && text_of(*t, "taxId") == ruc) out.push_back(std::move(*t));
    return out;
}

// Whether any of `stores` issued a BOLETA or FACTURA.
bool issued_documents(store::Transaction& tx, const std::vector<Json>& stores) {
    bool issued = false;
    // `issued` is assigned for each sale visited, not accumulated, so the callback returns false
    // at the first match to stop there; going on would let a later sale of another store overwrite
    // the answer.
    tx.each("sales", store::Query::where("documentType").any_of({"BOLETA", "FACTURA"}), [&](Json&& sale) {
        const std::string tenant = text_of(sale, "tenantId");
        issued = std::any_of(stores.begin(), stores.end(), [&](const Json& s) { return text_of(s, "id") == tenant; });
        return !issued;
    });
    return issued;
}

}  // namespace

BusinessSettings::BusinessSettings(store::Database& db, shell::SessionSource session,
                                   access::PasswordCheck password_check, core::Clock clock)
    : db_(db), session_(std::move(session)), password_check_(std::move(password_check)), clock_(std::move(clock)) {
    // An empty check is replaced by the local one, run inline, so save_confirmed() can call
    // password_check_ without testing it.
    if (!password_check_) password_check_ = access::local_password_check(core::inline_background());
}

// Asks the session source on each call instead of keeping a session, so the role and the store in
// use are those of the moment of the request.
shell::Session BusinessSettings::admin() {
    shell::Session e = session_();
    if (!shell::is_admin_role(e.role())) throw UserError("Solo un administrador del negocio cambia su configuración.");
    return e;
}

// Resolves an empty id to the store in use and returns a copy of the record. The copy is good for
// showing and comparing; writers read the record again inside their own transaction so they don't
// put back old fields.
Json BusinessSettings::store_of(const shell::Session& e, const std::string& store_id) {
    const std::string id = store_id.empty() ? e.tenantId : store_id;
    return db_.read({"tenants"}, [&](store::Transaction& tx) {
        const auto stores = store::business_stores(tx, e.tenantId);
        // Membership is tested before the record is looked up, starting from the session's store
        // and not from the id received, so an id outside the business gets this same answer
        // whether or not it exists.
        if (std::find(stores.begin(), stores.end(), id) == stores.end()) throw UserError(kForeignStore);
        auto t = tx.get("tenants", id);
        if (!t) throw UserError(kMissingStore);
        return *t;
    });
}

// Defaults are filled in for the answer alone and nothing is written: a store without a business
// type shows GENERAL, any paper width other than 58mm shows as 80mm, and a missing currency symbol
// shows S/.
Json BusinessSettings::view(const std::string& store_id) {
    const shell::Session e = admin();
    const Json t = store_of(e, store_id);
    Json types = Json::array();
    for (const auto& b : business_types()) types.push_back({{"value", b.value}, {"label", b.label}});
    // The first choice has an empty value, which checked_business() accepts as having picked no
    // colour of its own.
    Json colours = Json::array({{{"value", ""}, {"label", "El de Tiquel"}}});
    for (const auto& c : brand_colors()) colours.push_back({{"value", c.value}, {"label", c.label}});
    const auto field = [&](const char* name) { return text_of(t, name); };
    return {{"storeId", text_of(t, "id")},
            {"storeName",
             db_.read({"tenants"}, [&](store::Transaction& tx) { return store::store_name(tx, text_of(t, "id")); })},
            {"business",
             {{"businessName", field("businessName")},
              {"tradeName", field("tradeName")},
              {"taxId", field("taxId")},
              {"address", field("address")},
              {"city", field("city")},
              {"phone", field("phone")},
              {"businessType", field("businessType").empty() ? std::string("GENERAL") : field("businessType")},
              {"appName", field("appName")},
              {"brandColor", field("brandColor")},
              {"isSandbox", t.value("isSandbox", false)},
              {"sunatBillingMode", field("sunatBillingMode").empty() ? std::string("Sin facturación electrónica")
                                                                     : field("sunatBillingMode")},
              {"incomplete", business_incomplete(t)},
              {"types", types},
              {"colors", colours}}},
            {"ticket",
             {{"paperWidth", field("paperWidth") == "58mm" ? "58mm" : "80mm"},
              {"ticketSlogan", field("ticketSlogan")},
              {"ticketFooter", field("ticketFooter")},
              {"logoUrl", field("logoUrl")},
              {"header", header_view(t)}}},
            {"igv", igv_view(t.value("igvSchedule", Json()), clock_())},
            {"currency",
             {{"enableDualCurrency", t.value("enableDualCurrency", false)},
              {"exchangeRateBuy", number_or_empty(t, "exchangeRateBuy")},
              {"exchangeRateSell", number_or_empty(t, "exchangeRateSell")},
              {"currencySymbol", field("currencySymbol").empty() ? std::string("S/") : field("currencySymbol")}}},
            {"modules", modules_preview(t, std::nullopt)}};
}

// Works on a copy of the stored record and saves nothing. Modules and IGV go through the same
// checks as a save; any other section name falls through to the receipt header.
Json BusinessSettings::preview(const std::string& store_id, const std::string& section, const Json& values) {
    Json t = store_of(admin(), store_id);
    if (section == "modules") {
        std::vector<std::string> chosen;
        // checked_modules() throws on an unknown id and drops repeats, so the preview shows the
        // list a save would store. An empty selection is still passed on as chosen, and so
        // replaces the stored modules.
        for (const auto& m : checked_modules(values)["activeModules"]) chosen.push_back(m.get<std::string>());
        return modules_preview(t, chosen);
    }
    if (section == "igv") {
        // A schedule the rules refuse comes back as a "problem" text in the answer instead of an
        // error of the command.
        try {
            return igv_view(checked_igv(values)["igvSchedule"], clock_());
        } catch (const UserError& e) {
            return {{"problem", e.what()}};
        }
    }
    // The receipt's header as the typed data would print it, at the chosen width.
    for (const char* f : {"businessName", "tradeName", "taxId", "address", "city", "phone", "ticketSlogan"})
        if (const Json* v = core::member(values, f); v && v->is_string()) t[f] = *v;
    // With no typed width the stored one is used, read as view() reads it: 80mm unless it is
    // exactly 58mm.
    const std::string width = text_of(values, "paperWidth");
    return {{"paperWidth", width.empty() ? (text_of(t, "paperWidth") == "58mm" ? "58mm" : "80mm") : width},
            {"header", header_view(t)}};
}

// Just switching dollar payments on or off asks for the password, in either direction. Stored
// false with true typed gives true; stored true with true typed and a new selling rate gives
// false. A form without enableDualCurrency counts as false, so on a store that has it on it counts
// as switching off.
bool BusinessSettings::needs_password(const std::string& store_id, const std::string& section, const Json& values) {
    if (section != "currency") return false;
    const Json t = store_of(admin(), store_id);
    return values.value("enableDualCurrency", false) != t.value("enableDualCurrency", false);
}

// Tests needs_password() itself instead of relying on the caller having asked, so the dollar
// switch can't be changed through this path without the password.
Json BusinessSettings::save(const std::string& store_id, const std::string& section, const Json& values) {
    const shell::Session e = admin();
    if (needs_password(store_id, section, values))
        throw UserError("Confirme con su contraseña para cambiar el cobro en dólares.");
    return write_section(e, store_id, section, values);
}

// Runs in two halves: the administrator, the store and the user record are checked at once, and
// the write waits for the verdict. The session taken here is the one used to write, so a change of
// session in between doesn't move the save to another store.
void BusinessSettings::save_confirmed(const std::string& store_id, const std::string& section, const Json& values,
                                      const std::string& password, core::CommandTable::Done done) {
    const shell::Session e = admin();
    store_of(e, store_id);  // refused before any password is asked
    // The password is compared with the signed-in user's own record. If that record is missing,
    // the answer is the same as for a wrong password.
    const auto actor = db_.read({"users"}, [&](store::Transaction& tx) { return tx.get("users", e.userId()); });
    if (!actor) throw UserError(kWrongPassword);
    // The verdict may arrive after this call has returned, so the form and the session are
    // captured by value; the references received would no longer be valid.
    password_check_(*actor, password,
                    [this, watch = lifetime_.watch(), e, store_id, section, values,
                     done = std::move(done)](access::PasswordVerdict verdict) {
                        // Must stay first: once the object is gone, `this` can't be used, and
                        // write_section() depends on it.
                        if (!watch) return;
                        if (verdict == access::PasswordVerdict::Error) return done.fail(kPasswordError);
                        if (verdict == access::PasswordVerdict::No) return done.fail(kWrongPassword);
                        // This may run when the command's caller is no longer on the stack to
                        // catch anything, so a UserError from the write is handed to done.
                        try {
                            done(write_section(e, store_id, section, values));
                        } catch (const UserError& error) {
                            done.fail(error.what());
                        }
                    });
}

Json BusinessSettings::write_section(const shell::Session& e, const std::string& store_id, const std::string& section,
                                     const Json& values) {
    // Without this an unknown section would leave `fields` null, and the transaction below would
    // still put the record with a new updatedAt and report it as changed.
    if (!is_section(section)) throw UserError("Sección de configuración desconocida: " + section);
    // Checked before the transaction: a refused form writes nothing.
    Json fields;
    // checked_business() doesn't return the RUC: it is judged against the stored record and the
    // sales issued, so it is checked inside the transaction and added to `fields` there.
    if (section == "business") fields = checked_business(values);
    if (section == "ticket") fields = checked_ticket(values);
    if (section == "igv") fields = checked_igv(values);
    if (section == "currency") fields = checked_currency(values);
    if (section == "modules") fields = checked_modules(values);
    // Taken once, so all the stores changed by one save carry the same updatedAt.
    const std::string now = core::iso_utc(clock_());
    // Resolves the empty id and refuses a store of another business before the write begins.
    const std::string id = text_of(store_of(e, store_id), "id");
    std::vector<std::string> changed;
    // "sales" is listed because issued_documents() reads it; the records put are all tenants.
    db_.write({"tenants", "sales"}, [&](store::Transaction& tx) {
        auto t = tx.get("tenants", id);
        if (!t) throw UserError(kMissingStore);
        // Merges the checked fields over the record and leaves the others as they were. Null
        // removes a field, as does an empty logoUrl; other empty texts are stored. So an
        // exchangeRateBuy of null erases the old rate, while an empty ticketFooter is kept as an
        // empty text.
        const auto put = [&](Json record, const Json& with) {
            for (auto it = with.begin(); it != with.end(); ++it) {
                if (it->is_null() || (it->is_string() && it->get<std::string>().empty() && it.key() == "logoUrl"))
                    record.erase(it.key());
                else
                    record[it.key()] = *it;
            }
            record["updatedAt"] = now;
            tx.put("tenants", record);
            changed.push_back(text_of(record, "id"));
        };
        if (section == "business") {
            const std::string stored = text_of(*t, "taxId");
            // Gathered under the RUC stored before the change, because a boleta or factura issued
            // by a sibling store with that RUC blocks the change as much as one from this store.
            const auto sharing = stores_with_ruc(tx, id, stored);
            const std::string ruc = checked_tax_id(text_of(values, "taxId"), *t, issued_documents(tx, sharing));
            fields["taxId"] = ruc;
            put(*t, fields);
            // The RUC is the business's: the stores that had this one, or none, take it too.
            if (ruc != stored)
                for (const auto& other : store::business_stores(tx, id)) {
                    // This store was already put with all its fields; putting it again from here
                    // would add a second entry to `changed`.
                    if (other == id) continue;
                    const auto o = tx.get("tenants", other);
                    const std::string theirs = o ? text_of(*o, "taxId") : std::string("-");
                    // A sibling gets the RUC and updatedAt, nothing else of the form. If the
                    // stored RUC was A and B is typed, siblings with A or with none move to B, and
                    // one registered under C keeps C.
                    if (o && (theirs.empty() || theirs == stored)) put(*o, {{"taxId", ruc}});
                }
            return;
        }
        if (section == "igv") {
            // The rate is the RUC's: every store issuing under it sells at the same one.
            for (auto& s : stores_with_ruc(tx, id, text_of(*t, "taxId"))) put(std::move(s), fields);
            return;
        }
        // Ticket, currency and modules belong to the single store, so they don't spread to its
        // siblings.
        put(*t, fields);
    });
    // Done after the transaction, so a listener that reads the database finds the new records, and
    // a save that threw announces nothing.
    for (const auto& tenant : changed) store::notifyQueueChanged(queue_changed_, tenant);
    return view(id);
}

Json BusinessSettings::stores() {
    const shell::Session e = admin();
    return db_.read({"tenants", "syncState"}, [&](store::Transaction& tx) {
        Json list = Json::array();
        // The whole table is read because storeIndex() works out the position from it, not from
        // the list being built here.
        const auto all = tx.find("tenants");
        for (const auto& id : store::business_stores(tx, e.tenantId)) {
            const auto t = tx.get("tenants", id);
            if (!t) continue;
            // The cloud has the store once its record went up; until then only this device has it.
            const bool registered = tx.get("syncState", "tenants:" + id + ":" + id).has_value();
            // A record without isBranch counts as a main store. "inUse" marks the session's store,
            // whatever order the list ends up in.
            list.push_back({{"id", id},
                            {"name", store::store_name(tx, id)},
                            {"storeName", text_of(*t, "storeName")},
                            {"address", text_of(*t, "address")},
                            {"city", text_of(*t, "city")},
                            {"phone", text_of(*t, "phone")},
                            {"taxId", text_of(*t, "taxId").empty() ? std::string("Sin RUC") : text_of(*t, "taxId")},
                            {"main", !t->value("isBranch", false)},
                            {"inUse", id == e.tenantId},
                            {"seriesIndex", pos::storeIndex(all, id)},
                            {"cloud", registered ? "Registrada en la nube" : "Pendiente: se registra al sincronizar"}});
        }
        // The main store first, then by name.
        std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
            // When the flags differ, the answer is whether `a` is the main one, which puts it
            // first. With equal flags the folded names decide, and stable_sort keeps stores of
            // equal name in the order they were found.
            if (a["main"] != b["main"]) return a["main"].get<bool>();
            return core::search_fold(a["name"].get<std::string>()) < core::search_fold(b["name"].get<std::string>());
        });
        return Json{{"stores", list}};
    });
}

// The branch is copied from the store in use, but its parent is what business_root() gives for
// that store, so one made while working in a branch isn't hung from that branch.
Json BusinessSettings::add_store(const Json& form) {
    const shell::Session e = admin();
    const std::string now = core::iso_utc(clock_());
    // Made before the transaction because the listener and the "added" field of the answer need it
    // afterwards.
    const std::string id = core::new_uuid();
    db_.write({"tenants"}, [&](store::Transaction& tx) {
        const auto from = tx.get("tenants", e.tenantId);
        if (!from) throw UserError(kMissingStore);
        tx.put("tenants", branch_record(*from, form, id, store::business_root(tx, e.tenantId), now));
    });
    store::notifyQueueChanged(queue_changed_, id);
    Json out = stores();
    out["added"] = id;
    return out;
}

// Works for the main store as well as for branches, since the fields that tell them apart are left
// alone.
Json BusinessSettings::save_store(const std::string& store_id, const Json& form) {
    const shell::Session e = admin();
    const std::string id = text_of(store_of(e, store_id), "id");
    // branch_record() is borrowed for its trimming, limits and defaults. With an empty source it
    // copies nothing, and the blank parent and dates, with isBranch set to true, stay in `fields`;
    // writing them whole would turn a main store into a branch.
    Json fields = branch_record(Json::object(), form, id, "", "");
    db_.write({"tenants"}, [&](store::Transaction& tx) {
        auto t = tx.get("tenants", id);
        if (!t) throw UserError(kMissingStore);
        for (const char* f : {"storeName", "address", "city"}) (*t)[f] = fields[f];
        // An empty phone keeps the stored one. The others are replaced even when empty: the
        // address is cleared and the city becomes Lima.
        if (!text_of(form, "phone").empty()) (*t)["phone"] = fields["phone"];
        (*t)["updatedAt"] = core::iso_utc(clock_());
        tx.put("tenants", *t);
    });
    store::notifyQueueChanged(queue_changed_, id);
    return stores();
}

// The handlers keep a plain `this`, so this object has to outlive their use by the table. Where
// storeId is optional, leaving it out means the store in use.
void BusinessSettings::register_commands(core::CommandTable& table) {
    using core::ArgType;
    using core::Runs;
    table.add("settings.get", {{"storeId", ArgType::Text, false}}, Runs::OnLoop,
              [this](const Json& a) { return view(a.value("storeId", "")); });
    table.add("settings.save",
              {{"storeId", ArgType::Text, false}, {"section", ArgType::Text}, {"values", ArgType::Object}},
              Runs::OnLoop, [this](const Json& a) { return save(a.value("storeId", ""), a["section"], a["values"]); });
    // The same with the administrator's password, for the sections that ask it.
    table.add_async("settings.saveConfirmed",
                    {{"storeId", ArgType::Text, false},
                     {"section", ArgType::Text},
                     {"values", ArgType::Object},
                     {"password", ArgType::Text}},
                    [this](const Json& a, core::CommandTable::Done done) {
                        save_confirmed(a.value("storeId", ""), a["section"], a["values"], a["password"],
                                       std::move(done));
                    });
    table.add("settings.preview",
              {{"storeId", ArgType::Text, false}, {"section", ArgType::Text}, {"values", ArgType::Object}},
              Runs::OnLoop,
              [this](const Json& a) { return preview(a.value("storeId", ""), a["section"], a["values"]); });
    // Lets the form choose between settings.save and settings.saveConfirmed before sending; save()
    // repeats the test in any case.
    table.add(
        "settings.needsPassword",
        {{"storeId", ArgType::Text, false}, {"section", ArgType::Text}, {"values", ArgType::Object}}, Runs::OnLoop,
        [this](const Json& a) { return Json(needs_password(a.value("storeId", ""), a["section"], a["values"])); });
    table.add("stores.list", {}, Runs::OnLoop, [this](const Json&) { return stores(); });
    table.add("stores.add", {{"form", ArgType::Object}}, Runs::OnLoop,
              [this](const Json& a) { return add_store(a["form"]); });
    // Here storeId is required, unlike in the settings commands, so leaving it out doesn't fall
    // back to the store in use.
    table.add("stores.save", {{"storeId", ArgType::Text}, {"form", ArgType::Object}}, Runs::OnLoop,
              [this](const Json& a) { return save_store(a["storeId"], a["form"]); });
}

}  // namespace tiquel::settings
