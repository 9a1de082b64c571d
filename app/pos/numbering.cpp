/*
 * Chooses the series and correlative of a sales document on the device and turns them into printed
 * text. DocumentNumbering::allocate first looks for a series the cloud gave this terminal, read
 * through a cache held in the settings. When there is none, it refuses a live electronic document,
 * and otherwise builds a series from the store's place among stores with the same RUC and the
 * terminal slot. The correlative then follows the highest number already used, locally or in the
 * cloud. A cache miss only raises a flag; the caller has to consume it and call
 * refreshDeviceSeries.
 */
#include "pos/numbering.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/text.hpp"
#include "money/money.hpp"
#include "store/database.hpp"
#include "store/json_reader.hpp"
#include "store/sale_numbers.hpp"
#include "store/settings.hpp"

namespace tiquel::pos {

using namespace money;
using core::member;
using core::number_of;
using core::text_of;

namespace {

// Indexed by slot minus one, so its length must match kMaxSeriesSlots (36).
constexpr std::string_view kSlotAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Throwing on an unknown type stops allocate and storeSeries from inventing a series for it.
char seriesLetter(std::string_view documentType) {
    if (documentType == "BOLETA") return 'B';
    if (documentType == "FACTURA") return 'F';
    if (documentType == "NOTA_VENTA") return 'N';
    throw UserError("Tipo de documento invalido: " + std::string(documentType));
}

bool electronic(std::string_view documentType) { return documentType == "BOLETA" || documentType == "FACTURA"; }

// Pads on the left and never cuts: 123 at width 6 gives 000123, while 1234567 keeps its seven
// digits.
std::string padded(std::int64_t n, std::size_t width) {
    std::string digits = std::to_string(n);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

// The store's key among stores that share the tax authority's series: its RUC, or itself.
std::string rucKey(const Json& tenant) {
    // A store without a RUC falls back to its own id, so stores with an empty taxId are not
    // counted as siblings of one another.
    const std::string ruc(core::trim(text_of(tenant, "taxId")));
    return ruc.empty() ? text_of(tenant, "id") : ruc;
}

// With the type letter in front, three characters make a four-character series. Lowercase letters
// are refused, not converted.
bool validCode(const std::string& code) {
    return code.size() == 3 && std::all_of(code.begin(), code.end(),
                                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

// A last number as the cloud writes it: a number or a text of digits; anything else is 0.
std::int64_t lastNumber(const Json* v) {
    if (v == nullptr) return 0;
    if (v->is_number()) {
        // Fractions are floored, and negative or non-finite values count as no number seen.
        const double d = v->get<double>();
        return std::isfinite(d) && d > 0 ? static_cast<std::int64_t>(std::floor(d)) : 0;
    }
    if (v->is_string()) {
        const std::string t(core::trim(v->get<std::string>()));
        // At most 15 digits are accepted, which keeps the value inside 64 bits so std::stoll
        // cannot overflow.
        if (t.empty() || t.size() > 15 ||
            !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return 0;
        }
        return std::stoll(t);
    }
    return 0;
}

// The field names are parameters because the cache and the cloud rows spell them differently. A
// record without a store id or a valid code is dropped alone and the rest are kept; input that is
// not an array gives an empty list.
std::vector<DeviceSeries> validSeries(const Json& records, const char* tenant, const char* code, const char* boleta,
                                      const char* factura) {
    std::vector<DeviceSeries> out;
    if (!records.is_array()) return out;
    for (const auto& r : records) {
        DeviceSeries s{text_of(r, tenant), text_of(r, code), lastNumber(member(r, boleta)),
                       lastNumber(member(r, factura))};
        if (!s.tenantId.empty() && validCode(s.code)) out.push_back(std::move(s));
    }
    return out;
}

// Writes the camelCase names that deviceSeriesFromCache reads back, so the two must change
// together.
Json cacheRecords(const std::vector<DeviceSeries>& series) {
    Json out = Json::array();
    for (const auto& s : series) {
        out.push_back(
            {{"tenantId", s.tenantId}, {"code", s.code}, {"lastBoleta", s.lastBoleta}, {"lastFactura", s.lastFactura}});
    }
    return out;
}

// An absent setting reads as null and malformed text as a discarded value instead of an exception.
// Callers must therefore check the type before using the result as an object.
Json parsedSetting(const store::SettingsStore& settings, std::string_view key) {
    const auto text = settings.get(key);
    if (!text) return nullptr;
    return Json::parse(*text, nullptr, false);
}

}  // namespace

std::string_view documentTypeLabel(std::string_view documentType) {
    if (documentType == "BOLETA") return "Boleta";
    if (documentType == "FACTURA") return "Factura";
    if (documentType == "NOTA_VENTA") return "Nota de venta";
    return {};
}

std::string receiptNumber(std::string_view series, std::int64_t correlative) {
    return std::string(series) + "-" + padded(correlative, 6);
}

// The "Fiado" label applies only to a CREDIT sale that lacks a series or a positive correlative.
// An unknown document type yields the bare number without a label.
std::string documentLabel(const Json& sale) {
    const std::string series = text_of(sale, "series");
    const double correlative = number_of(sale, "correlative");
    if (series.empty() || !(correlative > 0)) {
        if (text_of(sale, "paymentMethod") == "CREDIT") return "Fiado";
    }
    const std::string number = receiptNumber(series, static_cast<std::int64_t>(correlative));
    const auto label = documentTypeLabel(text_of(sale, "documentType"));
    return label.empty() ? number : std::string(label) + " " + number;
}

std::string defaultSeries(std::string_view documentType) { return std::string(1, seriesLetter(documentType)) + "001"; }

// Siblings are ordered by createdAt, compared as text, and then by id, so the order of the input
// list does not matter. If stores X and Y share a RUC and X was created first, X gets 1 and Y gets
// 2. A store not in the list gets 1. The place depends on which stores are in the list, and
// storeSeries builds the series from it.
int storeIndex(const std::vector<Json>& tenants, const std::string& tenantId) {
    const auto self =
        std::find_if(tenants.begin(), tenants.end(), [&](const Json& t) { return text_of(t, "id") == tenantId; });
    if (self == tenants.end()) return 1;
    const std::string key = rucKey(*self);
    std::vector<const Json*> siblings;
    for (const auto& t : tenants) {
        if (rucKey(t) == key) siblings.push_back(&t);
    }
    std::stable_sort(siblings.begin(), siblings.end(), [](const Json* a, const Json* b) {
        const std::string ca = text_of(*a, "createdAt"), cb = text_of(*b, "createdAt");
        if (ca != cb) return ca < cb;
        return text_of(*a, "id") < text_of(*b, "id");
    });
    for (std::size_t i = 0; i < siblings.size(); ++i) {
        if (text_of(*siblings[i], "id") == tenantId) return static_cast<int>(i) + 1;
    }
    return 1;
}

// Without a slot, or with slot 1, the second store's boletas get B002. With slot 2 the position is
// 1, so the same store gets B102, and slot 11 gives BA02. The plain form has 0 where the slot
// character goes, which is why slots from 2 up cannot collide with it. NOTA_VENTA ignores the slot
// and has no store limit.
std::string storeSeries(const std::vector<Json>& tenants, const std::string& tenantId, std::string_view documentType,
                        std::optional<double> slot) {
    const char letter = seriesLetter(documentType);
    const int index = storeIndex(tenants, tenantId);
    if (electronic(documentType)) {
        // Only two digits remain for the store once a slot character is used, so index 100 would
        // lengthen the series.
        if (index > kMaxStoresPerRuc) {
            throw UserError("Con mas de " + std::to_string(kMaxStoresPerRuc) +
                            " tiendas con el mismo RUC esta tienda no tiene serie propia: no puede emitir boletas ni "
                            "facturas.");
        }
        if (slot && *slot >= 2) {
            if (*slot > kMaxSeriesSlots) {
                throw UserError(
                    "Esta caja (numero " + numberText(*slot) + ") supera el maximo de " +
                    std::to_string(kMaxSeriesSlots) +
                    " cajas con serie propia: no puede emitir boletas ni facturas. Avise al administrador.");
            }
            // The slot is stored as a double; it is floored before indexing, and the checks above
            // keep the position between 1 and 35.
            const auto position = static_cast<std::size_t>(std::floor(*slot)) - 1;
            return std::string(1, letter) + kSlotAlphabet[position] + padded(index, 2);
        }
    }
    return std::string(1, letter) + padded(index, 3);
}

std::vector<DeviceSeries> deviceSeriesFromCache(const Json& records) {
    return validSeries(records, "tenantId", "code", "lastBoleta", "lastFactura");
}

std::vector<DeviceSeries> deviceSeriesFromRows(const Json& rows) {
    return validSeries(rows, "tenant_id", "code", "last_boleta", "last_factura");
}

// When a business is active, only that business's state is read, with no fallback to the general
// one. An empty result makes storeSeries use the plain form.
std::optional<double> deviceSeriesSlot(const store::SettingsStore& settings) {
    std::string key = "kadeno_device_state_v1";
    if (const auto active = settings.get("kadeno_device_business_active_v1"); active && !active->empty()) {
        key = "kadeno_device_business_state_v1:" + *active;
    }
    const Json state = parsedSetting(settings, key);
    // A state without its status and time of check is not a state the device check wrote.
    if (!member(state, "status") || !member(state, "status")->is_string() || !member(state, "checkedAt") ||
        !member(state, "checkedAt")->is_string()) {
        return std::nullopt;
    }
    const Json* slot = member(state, "seriesSlot");
    if (!slot || !slot->is_number()) return std::nullopt;
    return slot->get<double>();
}

// The returned reference lasts until the cache is next replaced. Comparing the text on each call
// also picks up a setting changed elsewhere, and an absent setting is cached as an empty list.
const std::vector<DeviceSeries>& DocumentNumbering::cache() {
    // The parsed records are kept while the stored text is the one they came from.
    auto text = settings_.get(kDeviceSeriesKey);
    if (!cache_ || text != cache_text_) {
        cache_ = deviceSeriesFromCache(text ? Json::parse(*text, nullptr, false) : Json());
        cache_text_ = std::move(text);
    }
    return *cache_;
}

std::optional<DeviceSeries> DocumentNumbering::readDeviceSeries(const std::string& tenantId) {
    for (const auto& s : cache()) {
        if (s.tenantId == tenantId) return s;
    }
    // The flag stays raised until consumeSeriesMissFlag takes it, so several misses lead to one
    // request.
    miss_ = true;
    return std::nullopt;
}

// Reads and clears the flag in one step.
bool DocumentNumbering::consumeSeriesMissFlag() { return std::exchange(miss_, false); }

// The answer is fetched and parsed before anything is replaced, so an exception there leaves the
// old series usable. The setting is written before the copy in memory, and the same text is kept
// for cache() to compare, which avoids parsing it again.
bool DocumentNumbering::refreshDeviceSeries(const std::function<Json()>& ensureDeviceSeries) {
    std::vector<DeviceSeries> fresh;
    try {
        fresh = deviceSeriesFromRows(ensureDeviceSeries());
    } catch (const std::exception&) {
        return false;
    }
    std::string text = cacheRecords(fresh).dump();
    settings_.set(kDeviceSeriesKey, text);
    cache_ = std::move(fresh);
    cache_text_ = std::move(text);
    last_refresh_ = Clock::now();
    return true;
}

// A value outside the three known names is skipped, not returned, so an unknown device setting
// falls through to the store record. Empty means neither source had a known one.
std::string DocumentNumbering::environment(const std::string& tenantId, const Json* tenant) const {
    const auto valid = [](const std::string& e) { return e == "BETA" || e == "PRODUCCION" || e == "SIMULACION"; };
    const Json map = parsedSetting(settings_, kSunatEnvironmentKey);
    if (const std::string e = text_of(map, tenantId); valid(e)) return e;
    if (tenant) {
        if (const std::string e = text_of(*tenant, "sunatEnvironment"); valid(e)) return e;
    }
    return {};
}

void DocumentNumbering::rememberEnvironment(const std::string& tenantId, const std::string& environment) {
    Json map = parsedSetting(settings_, kSunatEnvironmentKey);
    // Starts afresh when the stored text is missing or is not an object; otherwise the entries of
    // other stores are kept.
    if (!map.is_object()) map = Json::object();
    map[tenantId] = environment;
    settings_.set(std::string(kSunatEnvironmentKey), map.dump());
}

// Must run in the transaction that stores the sale, since the next number is derived from the
// sales already there.
DocumentNumber DocumentNumbering::allocate(store::Transaction& tx, const std::string& tenantId,
                                           std::string_view documentType, bool live) {
    DocumentNumber number;
    std::int64_t cloudFloor = 0;
    std::optional<DeviceSeries> terminal;
    if (electronic(documentType)) terminal = readDeviceSeries(tenantId);
    if (terminal) {
        const auto tenant = tx.get("tenants", tenantId);
        if (live && environment(tenantId, tenant ? &*tenant : nullptr) == "SIMULACION") {
            // Simulated boletas and facturas share one S series. The cloud's last numbers are not
            // applied to it, so the floor stays at 0.
            number.series = "S" + terminal->code;
        } else {
            number.series = std::string(1, seriesLetter(documentType)) + terminal->code;
            cloudFloor = documentType == "BOLETA" ? terminal->lastBoleta : terminal->lastFactura;
        }
    } else if (electronic(documentType) && live) {
        // A till past the last slot hears why it has no series rather than to come online.
        storeSeries(tx.find("tenants"), tenantId, documentType, deviceSeriesSlot(settings_));
        throw UserError(
            "Esta caja aun no tiene serie SUNAT registrada para esta tienda: conectela a internet un momento y vuelva "
            "a cobrar. La nota de venta sigue disponible.");
    } else {
        // Reached by a nota de venta, or by an electronic document that is not live.
        const std::optional<double> slot = documentType == "NOTA_VENTA" ? std::nullopt : deviceSeriesSlot(settings_);
        number.series = storeSeries(tx.find("tenants"), tenantId, documentType, slot);
    }
    // With 41 as the last local number and 57 in the cloud, the result is max(42, 58) = 58. With
    // neither, it starts at 1.
    number.correlative = std::max(store::last_correlative(tx, tenantId, number.series) + 1, cloudFloor + 1);
    return number;
}

// Passing live as false avoids the refusal for a missing series. Nothing is reserved, so the
// number can differ from the one allocate later gives the sale.
DocumentNumber DocumentNumbering::nextCorrelative(store::Database& db, const std::string& tenantId,
                                                  std::string_view documentType) {
    return db.read({"sales", "tenants"},
                   [&](store::Transaction& tx) { return allocate(tx, tenantId, documentType, false); });
}

}  // namespace tiquel::pos
