/*
 * Answers the product screens' commands: listing, opening and saving products, and creating one at
 * the till. Both ways of saving meet in store_product, which checks the form and writes the record
 * in one transaction; who may save is decided before it. At the till the order is counterStart,
 * which drops any earlier permission, then counterAuthorize, which grants one after a manager's
 * password, then counterSave, which uses it up; managers go straight to the form. The permission,
 * the count of wrong passwords and the lock live in this object, not in the database.
 */
#include "catalog/catalog_commands.hpp"

#include <algorithm>

#include "access/admin_password.hpp"
#include "catalog/product_form.hpp"
#include "core/clock.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "pos/catalogue.hpp"
#include "records/roles.hpp"
#include "shell/modules.hpp"
#include "store/business.hpp"
#include "store/database.hpp"
#include "store/product_search.hpp"

namespace tiquel::catalog {

using core::ArgType;
using core::number_of;
using core::Runs;
using core::text_of;

namespace {

// The keys are the same kUnits codes that go out as "units", so every unit offered to the page has
// a name here.
Json unit_names() {
    Json names = Json::object();
    for (const auto u : kUnits) names[std::string(u)] = pos::unitName(u);
    return names;
}

constexpr std::size_t kPage = 50;
constexpr int kCounterTries = 5;
// 300 000 ms are the 5 minutes that the messages of counterAuthorize promise; change them
// together.
constexpr std::int64_t kCounterLockMs = 300'000;

// The key alone is not enough: a product whose combo is null counts as an ordinary one.
bool is_combo(const Json& p) { return p.contains("combo") && p["combo"].is_object(); }

// The first match wins, so a product sold by weight that also has packagings reads "Por peso o
// medida". A plain product gets an empty text.
std::string kind_text(const Json& p) {
    if (is_combo(p)) return p["combo"].value("type", "") == "ARMADO" ? "Combo armado" : "Combo";
    if (p.value("saleMode", "") == "SIZES") return "Por tamaños";
    if (pos::soldByFractions(p)) return "Por peso o medida";
    if (p.contains("packagings") && p["packagings"].is_array() && !p["packagings"].empty()) return "Con presentaciones";
    return "";
}

// Price and stock are already formatted for display and are not meant for sums. A VIRTUAL combo
// shows a dash in place of its stock figure; other combos show theirs.
Json row_of(const Json& p) {
    return {{"id", text_of(p, "id")},
            {"name", text_of(p, "name")},
            {"category", text_of(p, "category")},
            {"price", pos::solesText(number_of(p, "price"))},
            {"stock", is_combo(p) && p["combo"].value("type", "") == "VIRTUAL"
                          ? std::string("—")
                          : pos::stockText(number_of(p, "currentStock")) + " " + pos::unitText(pos::unitOf(p))},
            {"barcode", text_of(p, "barcode")},
            {"kind", kind_text(p)}};
}

}  // namespace

CatalogCommands::CatalogCommands(store::Database& db, shell::SessionSource session, core::Clock clock,
                                 access::PasswordCheck password_check)
    : db_(db), session_(std::move(session)), clock_(std::move(clock)), password_check_(std::move(password_check)) {
    // Without a check from the caller, passwords are verified by the local one. It is set here so
    // that counterAuthorize can call password_check_ without testing it.
    if (!password_check_) password_check_ = access::local_password_check(core::inline_background());
}

// Returns the session it checked, so the caller works with the same user and store that passed.
// COMBOS is asked for on top of PRODUCTS, never instead of it.
shell::Session CatalogCommands::allowed(bool combo) {
    shell::Session e = session_();
    const auto access = shell::user_access_from(e.user);
    if (!shell::may_render(access, e.deviceClass, "PRODUCTS") ||
        (combo && !shell::may_render(access, e.deviceClass, "COMBOS")))
        throw UserError(std::string(shell::kRestrictedText));
    return e;
}

Json CatalogCommands::list(const std::string& text, std::size_t offset) {
    const shell::Session e = allowed();
    return db_.read({"products"}, [&](store::Transaction& tx) {
        store::ProductPageQuery q;
        q.tenantId = e.tenantId;
        q.text = text;
        q.limit = kPage;
        // The offset counts products, not pages: with pages of 50, the second one starts at 50.
        q.offset = offset;
        const auto page = store::find_products(tx, q);
        Json rows = Json::array();
        for (const auto& p : page.products) rows.push_back(row_of(p));
        const auto access = shell::user_access_from(e.user);
        return Json{{"rows", rows},
                    {"more", page.more},
                    {"offset", offset},
                    {"canCombo", shell::may_render(access, e.deviceClass, "COMBOS")},
                    {"categories", store::product_categories(tx, e.tenantId)},
                    {"units", std::vector<std::string>(std::begin(kUnits), std::end(kUnits))},
                    {"unitNames", unit_names()}};
    });
}

Json CatalogCommands::form(const std::string& id) {
    const shell::Session e = allowed();
    return db_.read({"products"}, [&](store::Transaction& tx) {
        const auto p = tx.get("products", id);
        // A product of another store gets the same answer as a deleted one, so its existence is
        // not revealed.
        if (!p || text_of(*p, "tenantId") != e.tenantId) throw UserError("Ese producto ya no existe en esta tienda.");
        Json f = product_form_values(*p);
        // The combo's products by name, as the form shows them.
        if (f.contains("combo"))
            for (auto& row : f["combo"]["components"]) {
                // A component whose product was deleted keeps its row and gets a placeholder name,
                // so the user can see it and replace it.
                const auto part = tx.get("products", row["productId"].get<std::string>());
                row["name"] = part ? text_of(*part, "name") : std::string("(producto borrado)");
            }
        return f;
    });
}

Json CatalogCommands::components(const std::string& text) {
    const shell::Session e = allowed();
    return db_.read({"products"}, [&](store::Transaction& tx) {
        store::ProductPageQuery q;
        q.tenantId = e.tenantId;
        q.text = text;
        // The limit applies before combos are taken out, so the answer has at most 12 rows and may
        // have fewer. Leaving combos out keeps one from being picked as part of another.
        q.limit = 12;
        Json rows = Json::array();
        for (const auto& p : store::find_products(tx, q).products)
            if (!is_combo(p))
                rows.push_back({{"id", text_of(p, "id")},
                                {"name", text_of(p, "name")},
                                {"price", pos::solesText(number_of(p, "price"))}});
        return rows;
    });
}

// The combo permission is judged here by what the form contains; store_product judges it again by
// what is stored.
Json CatalogCommands::save(const Json& form) {
    return store_product(form, allowed(form.contains("combo") && form["combo"].is_object()));
}

// Leaves the PRODUCTS permission to its callers: save goes through allowed, counterSave through
// the role or a manager's grant. The duplicate lookups and the write share one transaction, so no
// other product can take a code between the check and the save.
Json CatalogCommands::store_product(const Json& form, const shell::Session& e) {
    const std::string id = text_of(form, "id");
    return db_.write({"products"}, [&](store::Transaction& tx) {
        ProductFormContext ctx;
        ctx.tenantId = e.tenantId;
        ctx.userId = e.userId();
        ctx.now = core::now_iso();
        // An empty id means a new product, and ctx.existing then stays empty.
        if (!id.empty()) {
            ctx.existing = tx.get("products", id);
            if (!ctx.existing || text_of(*ctx.existing, "tenantId") != e.tenantId)
                throw UserError("Ese producto ya no existe en esta tienda.");
            // Asks for the COMBOS permission even when the form carries no combo, so an existing
            // combo cannot be edited as if it were a plain product.
            if (is_combo(*ctx.existing)) allowed(true);
        }
        // Gives the name of another product that already uses the code, or nothing when it is
        // free. `self` is passed over so a product can be saved again with its own barcode. These
        // functions hold the transaction by reference and must not outlive this callback.
        ctx.barcode_owner = [&](const std::string& code, const std::string& self) -> std::optional<std::string> {
            for (const auto& p : store::products_with_barcode(tx, e.tenantId, code))
                if (text_of(p, "id") != self) return text_of(p, "name");
            for (const auto& p : store::products_with_packaging_code(tx, e.tenantId, code)) {
                if (text_of(p, "id") == self) continue;
                const auto* rows = core::member(p, "packagings");
                if (!rows || !rows->is_array()) continue;
                // The search returns whole products, so their rows are gone through to name the
                // packaging that has the code, as in "Arroz · Saco".
                for (const auto& row : *rows)
                    if (std::string(core::trim(text_of(row, "barcode"))) == code)
                        return text_of(p, "name") + " · " + text_of(row, "name");
            }
            return std::nullopt;
        };
        ctx.sku_owner = [&](const std::string& sku, const std::string& self) -> std::optional<std::string> {
            for (const auto& p : store::products_with_combo_sku(tx, e.tenantId, sku))
                if (text_of(p, "id") != self) return text_of(p, "name");
            return std::nullopt;
        };
        // A product of another store counts as missing, so a combo cannot be built from it.
        ctx.product = [&](const std::string& pid) -> std::optional<Json> {
            auto p = tx.get("products", pid);
            if (p && text_of(*p, "tenantId") != e.tenantId) return std::nullopt;
            return p;
        };
        ctx.new_id = [] { return core::new_uuid(); };
        // The record is written only if this returns; an exception from it skips the put.
        Json record = checked_product(form, ctx);
        tx.put("products", record);
        // The row has the same shape as those of list, so the page can show the saved product
        // without asking for the list again.
        return Json{{"id", record["id"]},
                    {"message", "Producto \"" + text_of(record, "name") + "\" guardado."},
                    {"row", row_of(record)}};
    });
}

// The store's users with a manager role, and the administrators of the business it belongs to.
std::vector<Json> CatalogCommands::managers(const std::string& tenantId) {
    return db_.read({"users", "tenants"}, [&](store::Transaction& tx) {
        const std::string root = store::business_root(tx, tenantId);
        std::vector<Json> out;
        for (auto& u : tx.find("users", store::Query::where("tenantId").equals(tenantId)))
            if (store::is_manager_role(text_of(u, "role"))) out.push_back(std::move(u));
        // When the store is itself the root, its users are already in the list and would appear
        // twice. From a separate root only administrators are added: a manager who belongs to the
        // root store cannot authorise in a branch.
        if (root != tenantId)
            for (auto& u : tx.find("users", store::Query::where("tenantId").equals(root))) {
                const std::string role = text_of(u, "role");
                if (role == "ADMIN" || role == "SUPERADMIN") out.push_back(std::move(u));
            }
        std::sort(out.begin(), out.end(),
                  [](const Json& a, const Json& b) { return text_of(a, "name") < text_of(b, "name"); });
        return out;
    });
}

Json CatalogCommands::counterStart(const std::string& raw) {
    const shell::Session e = session_();
    const std::string code(core::trim(raw));
    if (code.empty()) throw UserError("Escanee o escriba el código del producto nuevo.");
    // Every new code starts without permission, so one granted earlier and left unused does not
    // carry over to this product.
    granted_to_.clear();
    const Json form = {{"barcode", code}};
    const Json options = {
        {"categories",
         db_.read({"products"}, [&](store::Transaction& tx) { return store::product_categories(tx, e.tenantId); })},
        {"units", std::vector<std::string>(std::begin(kUnits), std::end(kUnits))},
        {"unitNames", unit_names()}};
    // A manager needs nobody's password and gets the form at once.
    if (store::is_manager_role(e.role())) return {{"step", "FORM"}, {"form", form}, {"options", options}};
    Json list = Json::array();
    // Only the id and name of each manager go to the page, not the whole user record.
    for (const auto& m : managers(e.tenantId)) list.push_back({{"id", text_of(m, "id")}, {"name", text_of(m, "name")}});
    if (list.empty()) throw UserError("No hay encargados en esta tienda. Pide al administrador que cree el producto.");
    return {{"step", "MANAGER"},
            {"title", "Clave del encargado"},
            {"subtitle", "Crear producto nuevo"},
            {"text", "Solo un encargado puede crear productos. Pídele que escriba su contraseña."},
            {"managers", list},
            {"form", form},
            {"options", options}};
}

// The chosen id is looked up among the store's current managers, so an id outside that list is
// refused before any password is checked. The lock is tested here and again when the verdict
// arrives, because another answer may have set it in the meantime.
void CatalogCommands::counterAuthorize(const std::string& managerId, const std::string& password,
                                       core::CommandTable::Done done) {
    const shell::Session e = session_();
    if (core::millis_of(clock_()) < locked_until_)
        throw UserError("Demasiados intentos. Espera 5 minutos para volver a intentarlo.");
    std::optional<Json> manager;
    for (auto& m : managers(e.tenantId))
        if (text_of(m, "id") == managerId) manager = std::move(m);
    if (!manager) throw UserError("Elija al encargado que autoriza.");
    // The asker is fixed now, so the permission goes to the user who requested it even if somebody
    // else has signed in by the time the verdict comes.
    const std::string asker = e.userId(), name = text_of(*manager, "name");
    password_check_(
        *manager, password,
        [this, watch = lifetime_.watch(), asker, name, done = std::move(done)](access::PasswordVerdict verdict) {
            // The verdict can arrive after this object is gone; in that case no member may be
            // touched.
            if (!watch) return;
            const bool ok = verdict == access::PasswordVerdict::Yes;
            // The count of wrong passwords moves on the loop, where the answer is given.
            const std::int64_t now = core::millis_of(clock_());
            // Even a right password is refused while the lock lasts.
            if (now < locked_until_)
                return done.fail("Demasiados intentos. Espera 5 minutos para volver a intentarlo.");
            if (!ok) {
                // Starting from zero, four wrong passwords are each told to try again; the fifth
                // sets the lock and returns the count to zero, so five new tries follow once it
                // ends. The count is one for the whole object: choosing another manager does not
                // restart it.
                if (++wrong_ >= kCounterTries) {
                    wrong_ = 0;
                    locked_until_ = now + kCounterLockMs;
                    return done.fail("Demasiados intentos. Espera 5 minutos para volver a intentarlo.");
                }
                return done.fail("Contraseña incorrecta. Intenta de nuevo.");
            }
            wrong_ = 0;
            granted_to_ = asker;
            done({{"step", "FORM"}, {"authorizedBy", name}});
        });
}

// A manager's role is enough by itself; anyone else needs a permission granted to their own id.
// The test for an empty id matters because granted_to_ is also empty when nothing was granted, and
// the two would compare equal.
Json CatalogCommands::counterSave(const Json& form) {
    const shell::Session e = session_();
    const std::string me = e.userId();
    if (!store::is_manager_role(e.role()) && (me.empty() || granted_to_ != me))
        throw UserError("Solo un encargado puede crear productos. Pídele que escriba su contraseña.");
    // store_product would update the product that an id names, so refusing ids is what limits a
    // manager's grant to new products.
    if (!text_of(form, "id").empty()) throw UserError("En la caja solo se crean productos nuevos.");
    // This path never asks for the COMBOS permission, so combos are turned away here.
    if (form.contains("combo") && form["combo"].is_object())
        throw UserError("Los combos se crean en Productos & Precios.");
    Json out = store_product(form, e);
    // Cleared only after the save succeeds. If the form is rejected, the cashier can correct it
    // and send it again without calling the manager back; once saved, the next product needs a new
    // password.
    granted_to_.clear();
    return out;
}

void CatalogCommands::register_commands(core::CommandTable& table) {
    table.add("products.list", {{"text", ArgType::Text, false}, {"offset", ArgType::Integer, false}}, Runs::OnLoop,
              [this](const Json& a) {
                  // Negative offsets become 0 before the cast; -1 turned into an unsigned size
                  // would be a huge offset.
                  return list(a.value("text", ""), static_cast<std::size_t>(std::max(0, a.value("offset", 0))));
              });
    table.add("products.form", {{"id", ArgType::Text}}, Runs::OnLoop,
              [this](const Json& a) { return form(a["id"].get<std::string>()); });
    table.add("products.components", {{"text", ArgType::Text, false}}, Runs::OnLoop,
              [this](const Json& a) { return components(a.value("text", "")); });
    table.add("products.save", {{"form", ArgType::Object}}, Runs::OnLoop,
              [this](const Json& a) { return save(a["form"]); });
    table.add("products.counterStart", {{"code", ArgType::Text}}, Runs::OnLoop,
              [this](const Json& a) { return counterStart(a["code"]); });
    // Registered as asynchronous because the verdict comes through a callback, so the answer is
    // given through `done` and not as a return value.
    table.add_async("products.counterAuthorize", {{"managerId", ArgType::Text}, {"password", ArgType::Text}},
                    [this](const Json& a, core::CommandTable::Done done) {
                        counterAuthorize(a["managerId"], a["password"], std::move(done));
                    });
    table.add("products.counterSave", {{"form", ArgType::Object}}, Runs::OnLoop,
              [this](const Json& a) { return counterSave(a["form"]); });
}

}  // namespace tiquel::catalog
