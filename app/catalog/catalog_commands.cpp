#include "catalog/catalog_commands.hpp"

#include "catalog/product_form.hpp"
#include "core/clock.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "pos/catalogue.hpp"
#include "pos/fields.hpp"
#include "shell/modules.hpp"
#include "store/database.hpp"
#include "store/product_search.hpp"

namespace tiquel::catalog {

using core::ArgType;
using core::Runs;
using pos::number_of;
using pos::text_of;

namespace {

constexpr std::size_t kPage = 50;

bool is_combo(const Json& p) { return p.contains("combo") && p["combo"].is_object(); }

std::string kind_text(const Json& p) {
    if (is_combo(p)) return p["combo"].value("type", "") == "ARMADO" ? "Combo armado" : "Combo";
    if (p.value("saleMode", "") == "SIZES") return "Por tamaños";
    if (pos::soldByFractions(p)) return "Por peso o medida";
    if (p.contains("packagings") && p["packagings"].is_array() && !p["packagings"].empty()) return "Con presentaciones";
    return "";
}

Json row_of(const Json& p) {
    return {{"id", text_of(p, "id")},
            {"name", text_of(p, "name")},
            {"category", text_of(p, "category")},
            {"price", pos::solesText(number_of(p, "price"))},
            {"stock", is_combo(p) && p["combo"].value("type", "") == "VIRTUAL"
                          ? std::string("—")
                          : pos::stockText(number_of(p, "currentStock")) + " " + pos::unitOf(p)},
            {"barcode", text_of(p, "barcode")},
            {"kind", kind_text(p)}};
}

}  // namespace

Editor CatalogCommands::allowed(bool combo) {
    Editor e = editor_();
    const auto access = shell::user_access_from(e.user);
    if (!shell::may_render(access, e.deviceClass, "PRODUCTS") ||
        (combo && !shell::may_render(access, e.deviceClass, "COMBOS")))
        throw UserError(std::string(shell::kRestrictedText));
    return e;
}

Json CatalogCommands::list(const std::string& text, std::size_t offset) {
    const Editor e = allowed();
    return db_.read({"products"}, [&](store::Transaction& tx) {
        store::ProductPageQuery q;
        q.tenantId = e.tenantId;
        q.text = text;
        q.limit = kPage;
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
                    {"units", std::vector<std::string>(std::begin(kUnits), std::end(kUnits))}};
    });
}

Json CatalogCommands::form(const std::string& id) {
    const Editor e = allowed();
    return db_.read({"products"}, [&](store::Transaction& tx) {
        const auto p = tx.get("products", id);
        if (!p || text_of(*p, "tenantId") != e.tenantId) throw UserError("Ese producto ya no existe en esta tienda.");
        Json f = product_form_values(*p);
        // The combo's products by name, as the form shows them.
        if (f.contains("combo"))
            for (auto& row : f["combo"]["components"]) {
                const auto part = tx.get("products", row["productId"].get<std::string>());
                row["name"] = part ? text_of(*part, "name") : std::string("(producto borrado)");
            }
        return f;
    });
}

Json CatalogCommands::components(const std::string& text) {
    const Editor e = allowed();
    return db_.read({"products"}, [&](store::Transaction& tx) {
        store::ProductPageQuery q;
        q.tenantId = e.tenantId;
        q.text = text;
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

Json CatalogCommands::save(const Json& form) {
    const std::string id = text_of(form, "id");
    const Editor e = allowed(form.contains("combo") && form["combo"].is_object());
    return db_.write({"products"}, [&](store::Transaction& tx) {
        ProductFormContext ctx;
        ctx.tenantId = e.tenantId;
        ctx.userId = text_of(e.user, "id");
        ctx.now = core::now_iso();
        if (!id.empty()) {
            ctx.existing = tx.get("products", id);
            if (!ctx.existing || text_of(*ctx.existing, "tenantId") != e.tenantId)
                throw UserError("Ese producto ya no existe en esta tienda.");
            if (is_combo(*ctx.existing)) allowed(true);
        }
        ctx.barcode_owner = [&](const std::string& code, const std::string& self) -> std::optional<std::string> {
            for (const auto& p : store::products_with_barcode(tx, e.tenantId, code))
                if (text_of(p, "id") != self) return text_of(p, "name");
            for (const auto& p : store::products_with_packaging_code(tx, e.tenantId, code)) {
                if (text_of(p, "id") == self) continue;
                const auto* rows = pos::member(p, "packagings");
                if (!rows || !rows->is_array()) continue;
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
        ctx.product = [&](const std::string& pid) -> std::optional<Json> {
            auto p = tx.get("products", pid);
            if (p && text_of(*p, "tenantId") != e.tenantId) return std::nullopt;
            return p;
        };
        ctx.new_id = [] { return core::new_uuid(); };
        Json record = checked_product(form, ctx);
        tx.put("products", record);
        return Json{{"id", record["id"]},
                    {"message", "Producto \"" + text_of(record, "name") + "\" guardado."},
                    {"row", row_of(record)}};
    });
}

void CatalogCommands::register_commands(core::CommandTable& table) {
    table.add("products.list", {{"text", ArgType::Text, false}, {"offset", ArgType::Integer, false}}, Runs::OnLoop,
              [this](const Json& a) {
                  return list(a.value("text", ""), static_cast<std::size_t>(std::max(0, a.value("offset", 0))));
              });
    table.add("products.form", {{"id", ArgType::Text}}, Runs::OnLoop,
              [this](const Json& a) { return form(a["id"].get<std::string>()); });
    table.add("products.components", {{"text", ArgType::Text, false}}, Runs::OnLoop,
              [this](const Json& a) { return components(a.value("text", "")); });
    table.add("products.save", {{"form", ArgType::Object}}, Runs::OnLoop,
              [this](const Json& a) { return save(a["form"]); });
}

}  // namespace tiquel::catalog
