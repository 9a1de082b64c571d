/*
 * Turns settings forms into the exact fields to store, or refuses them with a UserError whose text
 * is meant for the user. The checks trim and normalise what was typed, stop at the first broken
 * rule and return just the fields they name, so anything else in a form is dropped. They open no
 * database: the stored record, or whether documents were issued, comes in as an argument. The
 * fixed lists of types, colours and modules serve both to offer choices and to check them.
 * Pictures are measured from the bytes of their own header, without decoding the image.
 */
#include "settings/settings_rules.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/random.hpp"
#include "core/ruc.hpp"
#include "core/text.hpp"
#include "money/igv.hpp"
#include "money/money.hpp"
#include "shell/modules.hpp"

namespace tiquel::settings {

namespace {

// Trimmed here, so a field with nothing but blanks counts as empty in the checks that follow.
std::string field(const Json& values, const char* name) { return std::string(core::trim(core::text_of(values, name))); }

// Counts characters, not bytes: "ñ" is one although it takes two bytes. A text of exactly `max`
// characters passes.
void limit(const std::string& text, std::size_t max, const std::string& too_long) {
    if (core::utf8_length(text) > max) throw UserError(too_long);
}

// Empty text is not digits, which lets callers skip a separate test. Comparing with '0' and '9'
// also avoids isdigit(), which is undefined for negative char values such as the bytes of accented
// letters.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The caller must have checked that at + bytes lies within `b`, and four bytes is the most that
// fits. The cast keeps bytes above 0x7F from being sign-extended. Bytes 01 2C give 300.
std::uint32_t big_endian(const std::string& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}
// The same from the last byte back, so 2C 01 gives 300.
std::uint32_t little_endian(const std::string& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

struct Size {
    std::uint32_t width = 0, height = 0;
};

// The picture's size as its own header gives it.
std::optional<Size> png_size(const std::string& b) {
    // After the eight signature bytes come a four-byte length and the name IHDR at 12, then the
    // width at 16 and the height at 20; hence the minimum of 24 bytes.
    if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    return Size{big_endian(b, 16, 4), big_endian(b, 20, 4)};
}
std::optional<Size> jpeg_size(const std::string& b) {
    if (b.size() < 4 || static_cast<unsigned char>(b[0]) != 0xFF || static_cast<unsigned char>(b[1]) != 0xD8)
        return std::nullopt;
    // Starts after the two opening bytes and goes from segment to segment until a frame header
    // gives the size.
    std::size_t at = 2;
    // The width ends at at + 8, so this bound covers the reads below. A segment length that points
    // past the end finishes the loop with no size.
    while (at + 9 < b.size()) {
        if (static_cast<unsigned char>(b[at]) != 0xFF) return std::nullopt;
        const unsigned marker = static_cast<unsigned char>(b[at + 1]);
        // The length counts its own two bytes but not the two of the marker, hence the 2 added
        // when moving on. A segment at 2 with length 16 leads to 20. Even a length of 0 moves
        // forward, so the loop ends.
        const std::size_t length = big_endian(b, at + 2, 2);
        // The frame headers: every SOFn but the Huffman, arithmetic and table markers.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return Size{big_endian(b, at + 7, 2), big_endian(b, at + 5, 2)};
        at += 2 + length;
    }
    return std::nullopt;
}
std::optional<Size> webp_size(const std::string& b) {
    // 30 bytes covers the furthest read of the three layouts, the VP8X height at 27 to 29.
    if (b.size() < 30 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WEBP") != 0) return std::nullopt;
    const std::string chunk = b.substr(12, 4);
    // The chunk name is four characters, so the space in "VP8 " counts. The size takes the low 14
    // bits of each pair; the top two are a scaling hint and would inflate the result if left in.
    if (chunk == "VP8 ") return Size{little_endian(b, 26, 2) & 0x3FFF, little_endian(b, 28, 2) & 0x3FFF};
    if (chunk == "VP8L") {
        // Width and height are packed one after the other in 14 bits each, stored less one: a
        // picture 300 wide holds 299.
        const std::uint32_t bits = little_endian(b, 21, 4);
        return Size{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    // The canvas sides take three bytes each and are also stored less one.
    if (chunk == "VP8X") return Size{little_endian(b, 24, 3) + 1, little_endian(b, 27, 3) + 1};
    return std::nullopt;
}

// "12.3456": above 0, at most 4 decimals.
std::optional<double> exchange_rate(const Json& values, const char* name) {
    // A missing or null rate is "not given", not an error; checked_currency() decides whether it
    // can be missing.
    const Json* v = core::member(values, name);
    if (!v || v->is_null()) return std::nullopt;
    // A JSON number is turned into text so that both kinds meet the same rules. 3.75 becomes
    // "3.75"; a tiny number that is dumped with an exponent fails the digit test.
    std::string text = v->is_string() ? std::string(core::trim(v->get<std::string>())) : v->dump();
    // A decimal comma is accepted: "3,75" becomes "3.75". "1,234.5" becomes "1.234.5", whose part
    // after the first point isn't all digits, so it is refused rather than misread.
    std::replace(text.begin(), text.end(), ',', '.');
    const auto point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    // One to four digits before the point and, if there is a point, one to four after it. So ".5"
    // and "3." are refused and the largest rate is 9999.9999.
    if (!all_digits(whole) || whole.size() > 4 || (point != std::string::npos && !all_digits(fraction)) ||
        fraction.size() > 4)
        throw UserError("El tipo de cambio debe ser un número mayor a 0 con hasta 4 decimales.");
    const double rate = money::toNumber(money::parseDecimal(text));
    // "0.0000" passes the digit rules and is stopped here.
    if (!(rate > 0)) throw UserError("El tipo de cambio debe ser un número mayor a 0 con hasta 4 decimales.");
    return rate;
}

}  // namespace

// The value is what the store record keeps and the label is what the form shows.
// checked_business() accepts no other values, so removing one makes it refuse forms that still
// send it.
const std::vector<BusinessType>& business_types() {
    static const std::vector<BusinessType> types = {
        {"PANADERIA", "Panadería"},     {"BODEGA", "Bodega"},
        {"FERRETERIA", "Ferretería"},   {"CAFETERIA", "Cafetería"},
        {"RESTAURANTE", "Restaurante"}, {"FARMACIA", "Farmacia"},
        {"LIBRERIA", "Librería"},       {"TECNOLOGIA", "Tecnología y reparaciones"},
        {"MECANICA", "Mecánica"},       {"GENERAL", "Comercio general"}};
    return types;
}

// Having no colour is not in this list; view() adds that choice and checked_business() lets it
// through separately.
const std::vector<BrandColor>& brand_colors() {
    static const std::vector<BrandColor> colours = {{"teal", "Verde azulado"}, {"blue", "Azul"}, {"indigo", "Índigo"},
                                                    {"amber", "Ámbar"},        {"rose", "Rosa"}, {"green", "Verde"}};
    return colours;
}

// A sandbox store needs just eleven digits; any other must also pass core::isValidRuc().
bool ruc_acceptable(std::string_view ruc, bool sandbox) {
    if (ruc.size() != 11 || !all_digits(ruc)) return false;
    return sandbox || core::isValidRuc(ruc);
}

// Returns the text to show, or nothing when the logo is accepted.
std::optional<std::string> logo_problem(std::string_view data_url) {
    const std::string refused = "El logo debe ser una imagen WebP, JPEG o PNG.";
    const auto comma = data_url.find(',');
    if (comma == std::string_view::npos) return refused;
    const std::string_view head = data_url.substr(0, comma);
    std::optional<Size> (*size_of)(const std::string&) = nullptr;
    // The start must match to the letter, so extra parameters are refused. The declared type also
    // picks the reader: a PNG announced as JPEG fails the JPEG signature and is turned down.
    if (head == "data:image/webp;base64")
        size_of = webp_size;
    else if (head == "data:image/jpeg;base64")
        size_of = jpeg_size;
    else if (head == "data:image/png;base64")
        size_of = png_size;
    else
        return refused;
    const auto bytes = core::from_base64(data_url.substr(comma + 1));
    if (!bytes) return refused;
    // The weight is that of the decoded picture, not of the base64 text, which is about a third
    // longer.
    if (bytes->size() > kMaxLogoBytes) return std::string("El logo pesa más de 300 KB. Elige una imagen más liviana.");
    const auto size = size_of(*bytes);
    // A picture whose header can't be read, or with a side of 0, is refused as not being an image
    // of the three kinds.
    if (!size || !size->width || !size->height) return refused;
    if (size->width > kMaxLogoSide || size->height > kMaxLogoSide)
        return std::string("El logo pasa de 300 × 300 píxeles.");
    return std::nullopt;
}

Json checked_business(const Json& values) {
    Json out;
    // Stored in capitals; the trade name below keeps the case it was typed in.
    out["businessName"] = core::upper_case(field(values, "businessName"));
    if (out["businessName"].get<std::string>().empty()) throw UserError("Escriba la razón social del negocio.");
    limit(out["businessName"], 120, "La razón social debe tener hasta 120 caracteres.");
    out["tradeName"] = field(values, "tradeName");
    if (out["tradeName"].get<std::string>().empty()) throw UserError("Escriba el nombre comercial del negocio.");
    limit(out["tradeName"], 120, "El nombre comercial debe tener hasta 120 caracteres.");
    for (const auto& [name, max, text] :
         {std::tuple{"address", 200, "La dirección debe tener hasta 200 caracteres."},
          std::tuple{"city", 80, "La ciudad debe tener hasta 80 caracteres."},
          std::tuple{"appName", 60, "El nombre de la aplicación debe tener hasta 60 caracteres."}}) {
        // These may be empty: they have a top length but no minimum, and the empty text is
        // returned as it is.
        out[name] = field(values, name);
        limit(out[name], static_cast<std::size_t>(max), text);
    }
    const std::string phone = field(values, "phone");
    // Bytes can stand for characters here because the letters allowed are all ASCII. An empty
    // phone passes.
    if (phone.size() > 20 || !std::all_of(phone.begin(), phone.end(), [](char c) {
            return (c >= '0' && c <= '9') || c == ' ' || c == '+' || c == '-' || c == '(' || c == ')';
        }))
        throw UserError("El teléfono solo lleva números, espacios, + y guiones (hasta 20).");
    out["phone"] = phone;
    const std::string type = field(values, "businessType");
    const auto& types = business_types();
    if (std::none_of(types.begin(), types.end(), [&](const BusinessType& t) { return t.value == type; }))
        throw UserError("Elija el tipo de negocio.");
    out["businessType"] = type;
    const std::string colour = field(values, "brandColor");
    const auto& colours = brand_colors();
    if (!colour.empty() &&
        std::none_of(colours.begin(), colours.end(), [&](const BrandColor& c) { return c.value == colour; }))
        throw UserError("Elija uno de los colores de la lista.");
    out["brandColor"] = colour;
    return out;
}

// Returns the RUC to store. The outcome depends on the stored one: with none stored, leaving it
// empty is fine and a first RUC is taken even if documents were issued; with one stored, it can't
// be emptied, and it can be replaced only while documents_issued is false.
std::string checked_tax_id(std::string_view typed, const Json& store, bool documents_issued) {
    const std::string ruc(core::trim(typed));
    const std::string stored = core::text_of(store, "taxId");
    if (ruc.empty()) {
        if (!stored.empty()) throw UserError("El RUC no se puede borrar una vez registrado.");
        return ruc;
    }
    // Applies to an unchanged RUC too, since the whole business form is saved each time.
    if (!ruc_acceptable(ruc, store.value("isSandbox", false))) throw UserError(std::string(kBadRuc));
    if (ruc != stored && !stored.empty() && documents_issued)
        throw UserError("El RUC no se puede cambiar: esta tienda ya emitió boletas o facturas con el actual.");
    return ruc;
}

// The rfind from position 0 is a "starts with" test, so a trade name that begins with
// kIncompleteName still counts as incomplete whatever follows it. Both sides are lowered, so case
// doesn't matter.
bool business_incomplete(const Json& store) {
    const std::string trade = core::lower_case(core::text_of(store, "tradeName"));
    return trade.empty() || trade.rfind(core::lower_case(kIncompleteName), 0) == 0;
}

Json checked_ticket(const Json& values) {
    Json out;
    const std::string width = field(values, "paperWidth");
    // No default is applied here, although view() shows 80mm for a store without a width; the form
    // has to send one of the two.
    if (width != "58mm" && width != "80mm") throw UserError("El papel del ticket es de 58 u 80 mm.");
    out["paperWidth"] = width;
    out["ticketSlogan"] = field(values, "ticketSlogan");
    limit(out["ticketSlogan"], 120, "El lema del ticket debe tener hasta 120 caracteres.");
    out["ticketFooter"] = field(values, "ticketFooter");
    limit(out["ticketFooter"], 300, "El pie del ticket debe tener hasta 300 caracteres.");
    const std::string logo = core::text_of(values, "logoUrl");
    // An empty logo skips the picture checks and is returned as empty text, which the section save
    // takes as removing the stored one.
    if (!logo.empty())
        if (const auto problem = logo_problem(logo)) throw UserError(*problem);
    out["logoUrl"] = logo;
    return out;
}

Json checked_igv(const Json& values) {
    const Json* periods = core::member(values, "periods");
    if (!periods || !periods->is_array()) throw UserError("Agregue al menos un periodo de IGV.");
    // Two lists grow together: the periods to validate and the JSON to store. Both are built from
    // the same normalised values, so what is stored is what was validated.
    std::vector<money::IgvPeriod> schedule;
    Json out = Json::array();
    for (const auto& p : *periods) {
        money::IgvPeriod period;
        period.rate = field(p, "rate");
        // "10,5" becomes "10.5" before it is validated or stored.
        std::replace(period.rate.begin(), period.rate.end(), ',', '.');
        period.validFrom = field(p, "validFrom");
        // An empty end leaves the period open, stored as null; an empty note is left out of the
        // record altogether.
        if (const std::string until = field(p, "validUntil"); !until.empty()) period.validUntil = until;
        if (const std::string note = field(p, "note"); !note.empty()) period.note = note;
        schedule.push_back(period);
        Json stored = {{"rate", period.rate},
                       {"validFrom", period.validFrom},
                       {"validUntil", period.validUntil ? Json(*period.validUntil) : Json(nullptr)}};
        if (period.note) stored["note"] = *period.note;
        out.push_back(std::move(stored));
    }
    // The periods are judged together, once all are read, and the first problem alone is shown. An
    // empty array also gets this far and is left to this check.
    if (const auto problems = money::validateIgvSchedule(schedule); !problems.empty())
        throw UserError(problems.front());
    return {{"igvSchedule", out}};
}

Json checked_currency(const Json& values) {
    Json out;
    out["enableDualCurrency"] = values.value("enableDualCurrency", false);
    // The rates are checked even with dollars switched off, so a badly written one is refused
    // either way. With dollars on both are needed: buying at 3,70 with no selling rate is refused.
    const auto buy = exchange_rate(values, "exchangeRateBuy");
    const auto sell = exchange_rate(values, "exchangeRateSell");
    if (out["enableDualCurrency"].get<bool>() && (!buy || !sell))
        throw UserError("Escriba el tipo de cambio de compra y de venta para aceptar dólares.");
    // Null rather than a missing key, so that the save erases a rate stored earlier instead of
    // leaving it in place.
    out["exchangeRateBuy"] = buy ? Json(*buy) : Json(nullptr);
    out["exchangeRateSell"] = sell ? Json(*sell) : Json(nullptr);
    std::string symbol = field(values, "currencySymbol");
    if (symbol.empty()) symbol = "S/";
    limit(symbol, 4, "El símbolo de la moneda tiene hasta 4 caracteres.");
    out["currencySymbol"] = symbol;
    return out;
}

// The order here is the order modules_preview() lists them in, and checked_modules() refuses an id
// that isn't here.
const std::vector<ModuleSwitch>& module_switches() {
    static const std::vector<ModuleSwitch> switches = {{"SALON", "Salón y mesas"},
                                                       {"SERVICE_ORDERS", "Servicio técnico"},
                                                       {"PRODUCTION", "Producción"},
                                                       {"WASTE", "Mermas"},
                                                       {"CRM", "Clientes"},
                                                       {"FIADOS", "Fiados"},
                                                       {"INVENTORY", "Inventario"},
                                                       {"RECEPTION", "Recepción de mercadería"},
                                                       {"SALES_ANALYTICS", "Ventas por período"},
                                                       {"TRANSFERS", "Transferencias"},
                                                       {"PHYSICAL_INVENTORY", "Inventario físico"},
                                                       {"SUPPLIERS", "Proveedores"},
                                                       {"PURCHASE_ORDERS", "Órdenes de compra"},
                                                       {"AUDIT_HUB", "Auditoría"},
                                                       {"ACCOUNTING", "Contabilidad"},
                                                       {"SALES_GOALS", "Metas de venta"},
                                                       {"COMBOS", "Combos"}};
    return switches;
}

Json checked_modules(const Json& values) {
    const Json* list = core::member(values, "activeModules");
    // A missing list, or one that isn't an array, gives an empty one, which modules_preview()
    // reads as going by the business type.
    Json out = Json::array();
    if (list && list->is_array()) {
        for (const auto& m : *list) {
            // An entry that isn't text becomes an empty id, which matches no switch and is refused
            // like an unknown one.
            const std::string id = m.is_string() ? m.get<std::string>() : std::string();
            const auto& all = module_switches();
            if (std::none_of(all.begin(), all.end(), [&](const ModuleSwitch& s) { return s.id == id; }))
                throw UserError("Módulo desconocido: " + id);
            // Repeats are dropped and the first position is kept: CRM, WASTE, CRM is stored as
            // CRM, WASTE.
            if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
        }
    }
    return {{"activeModules", out}};
}

// Without `chosen` the store's own modules are shown. An empty `chosen` is different: it replaces
// them with no selection.
Json modules_preview(const Json& store, const std::optional<std::vector<std::string>>& chosen) {
    shell::Business business = shell::business_from(store);
    if (chosen) business.activeModules = *chosen;
    // No list and an empty list mean the same: the business type decides, and no switch is shown
    // as on.
    const bool by_type = !business.activeModules || business.activeModules->empty();
    Json list = Json::array();
    for (const auto& s : module_switches()) {
        // by_type is tested first because activeModules may hold nothing, and then it can't be
        // dereferenced.
        const bool on = !by_type && std::find(business.activeModules->begin(), business.activeModules->end(), s.id) !=
                                        business.activeModules->end();
        // "on" tells whether the module is in the chosen list and "available" what
        // shell::module_available() answers for this business, so a module can be available with
        // its switch off.
        list.push_back(
            {{"id", s.id}, {"label", s.label}, {"on", on}, {"available", shell::module_available(s.id, business)}});
    }
    return {{"byType", by_type}, {"modules", list}};
}

// Builds a whole new store record from the form and the store it is copied from. It writes
// nothing, so save_store() can also call it just to check and tidy a form.
Json branch_record(const Json& from, const Json& form, const std::string& id, const std::string& root,
                   const std::string& now_iso) {
    const std::string name = field(form, "storeName");
    if (name.empty()) throw UserError("Escriba el nombre de la tienda.");
    limit(name, 80, "El nombre de la tienda debe tener hasta 80 caracteres.");
    Json t = {{"id", id},
              {"storeName", name},
              {"parentTenantId", root},
              {"isBranch", true},
              {"address", field(form, "address")},
              {"city", field(form, "city").empty() ? std::string("Lima") : field(form, "city")},
              {"createdAt", now_iso},
              {"updatedAt", now_iso}};
    limit(t["address"], 200, "La dirección debe tener hasta 200 caracteres.");
    const std::string phone = field(form, "phone");
    // Unlike the address, an empty phone is taken from the source store.
    t["phone"] = phone.empty() ? core::text_of(from, "phone") : phone;
    // Copied as they stand at this moment; a field the source lacks stays missing in the branch.
    // Fields outside the list aren't carried over, among them isSandbox and sunatBillingMode.
    for (const char* copied :
         {"businessName", "tradeName", "taxId", "paperWidth", "businessType", "brandColor", "logoUrl", "currencySymbol",
          "enableDualCurrency", "sendsToKitchen", "kitchenDelivery", "exchangeRateBuy", "exchangeRateSell",
          "activeModules", "ticketSlogan", "ticketFooter", "igvSchedule"})
        if (const Json* v = core::member(from, copied)) t[copied] = *v;
    return t;
}

}  // namespace tiquel::settings
