/*
 * Saves a finished sale and everything that depends on it: document number, stock, shift totals,
 * sync queue entry and, when due, the SUNAT outbox entry. processSaleTransaction checks the input
 * first, then does all its writes in one transaction, and calls the listeners only after that has
 * ended. Within it, combos are expanded before stock moves, and the number is set before the sale
 * is copied to the queue and outbox. The remaining methods read sales back, change permitted
 * fields and keep the receipt token; those given a tenant id use it to limit or refuse access.
 */
#include "pos/sale_recording.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <map>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/log.hpp"
#include "core/random.hpp"
#include "money/money.hpp"
#include "pos/catalogue.hpp"
#include "shifts/shift_totals.hpp"
#include "store/database.hpp"

namespace tiquel::pos {

using namespace money;
using core::flag_of;
using core::member;
using core::number_of;
using core::text_of;

namespace {

// The tables the save transaction opens. A table newly used inside processSaleTransaction, or in
// numbering_.allocate which shares its transaction, belongs here too.
const std::vector<std::string> kSaveTables = {"sales",      "saleItems",   "products",
                                              "cashShifts", "syncQueue",   "stockAdjustments",
                                              "tenants",    "sunatOutbox", "deviceSigningKeys"};

// A value as the messages show it, the way the sale's own text would read.
std::string shown(const Json* v) {
    if (v == nullptr) return "undefined";
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number()) return numberText(v->get<double>());
    return v->dump();
}

// A field holding null counts as absent, so an explicit null packagingId does not make a line
// packaged.
bool present(const Json& object, std::string_view field) {
    const Json* v = member(object, field);
    return v != nullptr && !v->is_null();
}

// The finite test comes first because floor of infinity equals infinity and would pass as whole.
bool whole(double x) { return std::isfinite(x) && std::floor(x) == x; }

void checkPackaging(const Json& item, const std::string& productId, double quantity) {
    if (!present(item, "packagingId") && !present(item, "stockUnits")) return;
    const Json* units = member(item, "unitsPerPackage");
    const bool packaged = !text_of(item, "packagingId").empty() && units && units->is_number() &&
                          whole(units->get<double>()) && units->get<double>() >= 1;
    if (!packaged) throw UserError("Empaque invalido en la linea del producto " + productId);
    if (!whole(quantity)) throw UserError("Los empaques se venden enteros (producto " + productId + ")");
    const Json* stockUnits = member(item, "stockUnits");
    if (!stockUnits || !stockUnits->is_number() ||
        stockUnits->get<double>() != multiplyRounded(quantity, units->get<double>(), 3)) {
        throw UserError("Unidades del empaque no cuadran en la linea del producto " + productId);
    }
}

// Requires list price = subtotal + discount, compared in cents. At 5.00 for 3 units the list is
// 1500 cents, so a discount of 2.00 needs a subtotal of 13.00; a subtotal of 12.99 is refused. A
// line without the field returns early, so its subtotal is not compared here.
void checkDiscount(const Json& item, const std::string& productId, double quantity) {
    const Json* discount = member(item, "discount");
    if (discount == nullptr) return;
    const std::string which = " (producto " + productId + ")";
    if (!discount->is_number() || !std::isfinite(discount->get<double>()) || discount->get<double>() < 0) {
        throw UserError("Descuento invalido: " + shown(discount) + which);
    }
    const Cents list = centsTimesQuantity(safeCents(number_of(item, "unitPrice")), DecimalArg(quantity));
    const Cents off = safeCents(discount->get<double>());
    if (off > list) throw UserError("El descuento supera el precio de la linea" + which);
    if (sumCents({safeCents(number_of(item, "subtotal")), off}) != list) {
        throw UserError("El descuento no cuadra con lo cobrado en la linea" + which);
    }
}

void noOtherStore(const Json& product, const std::string& tenantId, const std::string& productId) {
    if (text_of(product, "tenantId") != tenantId) {
        throw UserError("Violacion de seguridad multi-tenant: el producto " + productId +
                        " no pertenece a la tienda activa");
    }
}

// The products of the sale, each read once, reduced line by line and written once at the end.
class SaleProducts {
public:
    SaleProducts(store::Transaction& tx, std::string tenantId) : tx_(tx), tenant_(std::move(tenantId)) {}

    // Missing products are cached too, as an empty optional, so they are looked up once. The
    // pointer stays valid while other products load, because std::map does not move its nodes, and
    // it sees the stock that moveStock changes in place.
    const Json* get(const std::string& id) {
        auto it = products_.find(id);
        if (it == products_.end()) it = products_.emplace(id, tx_.get("products", id)).first;
        return it->second ? &*it->second : nullptr;
    }

    // Checks and lowers stock in the cached copies; write() must follow to store them. With stock
    // 10 and two lines of 3 and 4 of one product, the check compares 10 with 7 once, then the
    // lines take it to 7 and 3. Lines that move no stock may name an unknown product, but not
    // another store's.
    void moveStock(const Json& lines, bool validate, bool reduce) {
        // Units are gathered per product before the loop, so several lines that each fit cannot
        // together exceed the stock.
        std::map<std::string, std::vector<double>> units;
        for (const auto& line : lines) {
            if (lineMovesStock(line)) units[text_of(line, "productId")].push_back(itemStockUnits(line));
        }
        std::map<std::string, bool> checked;
        for (const auto& line : lines) {
            const std::string id = text_of(line, "productId");
            const Json* p = get(id);
            if (!lineMovesStock(line)) {
                if (p) noOtherStore(*p, tenant_, id);
                continue;
            }
            if (!p) throw UserError("Producto no encontrado en inventario: " + id);
            noOtherStore(*p, tenant_, id);
            const double stock = number_of(*p, "currentStock");
            // Only the product's first moving line is checked: by the second, the cached stock is
            // already reduced while units[id] still holds the whole demand, and the test would
            // refuse a valid sale.
            if (validate && !std::exchange(checked[id], true)) {
                const double wanted = sumRounded(units[id], 3);
                // Both sides are rounded to 3 decimals so that floating-point residue does not
                // refuse a sale of exactly what is left.
                if (roundTo(stock, 3) < wanted) {
                    throw UserError("Stock insuficiente para \"" + text_of(*p, "name") +
                                    "\". Disponible: " + numberText(stock) + ", Solicitado: " + numberText(wanted));
                }
            }
            if (reduce) {
                (*products_[id])["currentStock"] = subtractRounded(stock, itemStockUnits(line), 3);
                changed_.push_back(id);
            }
        }
    }

    void write() {
        // A product sold on several lines is listed once per line; unique drops only neighbouring
        // duplicates, hence the sort.
        std::sort(changed_.begin(), changed_.end());
        changed_.erase(std::unique(changed_.begin(), changed_.end()), changed_.end());
        for (const auto& id : changed_) tx_.put("products", *products_[id]);
    }

private:
    store::Transaction& tx_;
    std::string tenant_;
    std::map<std::string, std::optional<Json>> products_;
    std::vector<std::string> changed_;
};

// Replaces each combo of this store by its own line, marked with the combo type, followed by its
// components at price 0. The price stays on the combo line, so the totals do not change. The type
// and comboParentId are what lineMovesStock later uses to choose between combo and components.
Json expand(SaleProducts& products, const std::string& tenantId, const Json& items) {
    Json out = Json::array();
    for (const auto& item : items) {
        if (present(item, "comboParentId")) continue;  // components are always rebuilt
        const Json* product = products.get(text_of(item, "productId"));
        if (!product || !isCombo(*product) || text_of(*product, "tenantId") != tenantId) {
            out.push_back(item);
            continue;
        }
        const Json& combo = (*product)["combo"];
        const std::string type = text_of(combo, "type");
        Json line = item;
        line["comboType"] = type;
        out.push_back(std::move(line));
        const Json* components = member(combo, "components");
        // A combo with no component list keeps just its own line.
        if (!components || !components->is_array()) continue;
        for (const auto& c : *components) {
            const std::string id = text_of(c, "productId");
            const Json* part = products.get(id);
            // Two combos holding 3 of a product give a component quantity of 6. A component whose
            // product is not found still gets a line, under a generic name; moveStock refuses it
            // if that line has to move stock.
            Json component = {{"id", core::new_uuid()},
                              {"saleId", item.value("saleId", Json(nullptr))},
                              {"productId", id},
                              {"productName", part ? text_of(*part, "name") : "Componente"},
                              {"quantity", multiplyRounded(number_of(c, "quantity"), number_of(item, "quantity"), 3)},
                              {"unitPrice", 0},
                              {"subtotal", 0},
                              {"comboParentId", item.value("id", Json(nullptr))},
                              {"comboType", type}};
            if (part && isMenuItem(*part)) component["noStock"] = true;
            out.push_back(std::move(component));
        }
    }
    return out;
}

// A key without an expiry date, or with one that cannot be parsed, counts as valid; one that
// expires exactly now does not.
bool hasSigningKey(store::Transaction& tx, const std::string& tenantId, core::TimePoint now) {
    const auto key = tx.get("deviceSigningKeys", tenantId);
    if (!key) return false;
    const std::string expires = text_of(*key, "expiresAt");
    core::TimePoint until;
    return expires.empty() || !core::parse_iso_utc(expires, until) || until > now;
}

// The id comes from the sale's id and doubles as the idempotency key, so the same sale gives the
// same key each time. Signed at 10:00, the entry is due at 10:02; otherwise it is due at once.
Json outboxEntry(const Json& sale, const std::string& tenantId, bool signing, core::TimePoint now) {
    const std::string id = "sale-" + text_of(sale, "id");
    return {{"id", id},
            {"idempotencyKey", id},
            {"tenantId", tenantId},
            {"saleId", text_of(sale, "id")},
            {"series", sale["series"]},
            {"correlative", sale["correlative"]},
            // The device signs the document itself first; the cloud waits that long for it.
            {"status", signing ? "SIGNING" : "PENDING"},
            {"attempts", 0},
            {"nextAttemptAt", core::iso_utc(signing ? now + std::chrono::minutes(2) : now)},
            {"createdAt", core::iso_utc(now)}};
}

}  // namespace

// Packaged lines carry their loose units in stockUnits; for other lines the quantity is already in
// stock units.
double itemStockUnits(const Json& item) {
    const Json* units = member(item, "stockUnits");
    return units && units->is_number() ? units->get<double>() : number_of(item, "quantity");
}

// For a combo, stock leaves from one side only: VIRTUAL takes it from the components, ARMADO from
// the combo product itself. Moving both would count the same goods twice. The noStock flag is
// tested first and so overrides either.
bool lineMovesStock(const Json& item) {
    if (flag_of(item, "noStock")) return false;
    const std::string comboType = text_of(item, "comboType");
    if (present(item, "comboParentId")) return comboType == "VIRTUAL";
    if (!comboType.empty()) return comboType == "ARMADO";
    return true;
}

// Needs no database, so a bad sale is refused before a transaction opens or a number is taken.
// Product existence, stock and ownership are left to moveStock, which can read the records.
void checkSaleInput(const SaleSaveInput& input) {
    if (input.tenantId.empty()) throw UserError("Violacion de seguridad multi-tenant: tenantId invalido o ausente");
    if (!input.sale.is_object()) throw UserError("Datos de venta incompletos: objeto sale requerido");
    if (text_of(input.sale, "tenantId") != input.tenantId) {
        throw UserError("Violacion de seguridad multi-tenant: tenantId de la venta no coincide con la sesion activa");
    }
    if (!input.items.is_array() || input.items.empty()) throw UserError("No se puede procesar una venta sin items");
    for (const auto& item : input.items) {
        const std::string productId = text_of(item, "productId");
        if (productId.empty()) throw UserError("Item de venta invalido: productId requerido");
        const Json* q = member(item, "quantity");
        // Written as a negated comparison so that NaN is refused along with zero and negatives.
        if (!q || !q->is_number() || !(q->get<double>() > 0)) {
            throw UserError("Cantidad invalida para el producto " + productId + ": " + shown(q));
        }
        checkPackaging(item, productId, q->get<double>());
        checkDiscount(item, productId, q->get<double>());
    }
    // A document of S/ 0.00 would take a fiscal number for nothing sold.
    if (!(number_of(input.sale, "totalAmount") > 0)) throw UserError("No se emite un comprobante por S/ 0.00.");
}

// Gives the same expansion the save uses, without touching stock. Passing an already expanded list
// is fine: old components are dropped and rebuilt, not added again.
Json expandCombos(store::Transaction& tx, const std::string& tenantId, const Json& items) {
    SaleProducts products(tx, tenantId);
    return expand(products, tenantId, items);
}

const std::vector<std::string>& saleSaveTables() { return kSaveTables; }

SaleSaveResult SaleRecorder::processSaleTransaction(const SaleSaveInput& input) {
    checkSaleInput(input);
    const std::string& tenantId = input.tenantId;
    // Set inside the transaction and read after it, to decide whether and how to call the outbox
    // listener.
    bool signing = false, outbox = false;
    SaleSaveResult result = db_.write(kSaveTables, [&](store::Transaction& tx) {
        Json sale = input.sale;
        const std::string saleId = text_of(sale, "id");
        if (saleId.empty()) throw UserError("Datos de venta incompletos: la venta no tiene id");
        // A second save of the same ticket would count its stock and money twice.
        if (tx.get("sales", saleId)) throw UserError("Esta venta ya fue registrada");

        const Json* simulation = member(sale, "isSimulation");
        // Only an explicit false makes the sale live; a missing or non-boolean isSimulation counts
        // as a simulation, which gets no outbox entry.
        const bool live = simulation && simulation->is_boolean() && !simulation->get<bool>();
        const DocumentNumber number = numbering_.allocate(tx, tenantId, text_of(sale, "documentType"), live);
        // Overwrites whatever series and number the checkout had put in the sale: the one
        // allocated in this transaction counts.
        sale["series"] = number.series;
        sale["correlative"] = number.correlative;

        // One instance serves both the expansion and the stock movement, so products read for the
        // first are reused by the second.
        SaleProducts products(tx, tenantId);
        const Json items = expand(products, tenantId, input.items);
        // Keeps the embedded list equal to the saleItems rows, as withItems prefers the embedded
        // one when reading back.
        if (member(sale, "items")) sale["items"] = items;
        // Stock is lowered here only for an offline sale. Otherwise it can still be checked, but
        // write() finds nothing changed.
        products.moveStock(items, input.validateStock, input.isOffline);
        products.write();

        tx.put("sales", sale);
        tx.put_all("saleItems", items.get<std::vector<Json>>());

        // A shift id in the input wins even when empty, which then ties the sale to no shift; the
        // sale's own shiftId is used only when the input gives none.
        const std::string shiftId = input.shiftId ? *input.shiftId : text_of(sale, "shiftId");
        if (!shiftId.empty()) {
            const auto shift = tx.get("cashShifts", shiftId);
            // An unknown shift or one of another store is left alone and the sale is still saved.
            if (shift && text_of(*shift, "tenantId") == tenantId) {
                // Closed while the checkout was open: the sale would fall outside every close.
                if (text_of(*shift, "status") != "OPEN") throw UserError(kNoOpenShift);
                tx.put("cashShifts", shifts::addSaleToShift(*shift, sale, input.change));
            }
        }

        // Copied only now, so that the queued sale carries the allocated number.
        Json payload = sale;
        if (items.empty()) {
            payload.erase("items");
        } else {
            payload["items"] = items;
        }
        if (input.referenceCode) payload["referenceCode"] = *input.referenceCode;
        // The same key goes into the payload and the queue entry, so both identify one operation.
        const std::string key = core::new_uuid();
        payload["idempotencyKey"] = key;
        store::enqueue(tx, {tenantId, "CREATE_SALE", std::move(payload), text_of(sale, "createdAt"), key});

        if (text_of(sale, "sunatStatus") == "PENDIENTE_ENVIO" && live) {
            // The clock is read once, so the key's expiry and the entry's times are judged against
            // the same instant.
            const auto now = clock_();
            signing = hasSigningKey(tx, tenantId, now);
            tx.put("sunatOutbox", outboxEntry(sale, tenantId, signing, now));
            outbox = true;
        }
        return SaleSaveResult{saleId, receiptNumber(number.series, number.correlative), std::move(sale)};
    });
    // Called after the write returns, so a listener that reads the queue finds the new entry; a
    // save that throws notifies nobody.
    store::notifyQueueChanged(on_queue_changed_, tenantId);
    if (outbox && on_outbox_entry_) {
        try {
            on_outbox_entry_(result.saleId, signing);
        } catch (const std::exception& e) {
            log::warn("sunat", std::string("Firma en la caja: ") + e.what());  // the sale stands
        }
    }
    return result;
}

DocumentNumber SaleRecorder::getNextCorrelative(const std::string& tenantId, std::string_view documentType) {
    return numbering_.nextCorrelative(db_, tenantId, documentType);
}

// Sales stored with a non-empty item list are returned as they are; for the others the lines are
// looked up by saleId. The caller's transaction must therefore include saleItems.
Json withItems(store::Transaction& tx, const Json& sale) {
    const Json* items = member(sale, "items");
    if (items && items->is_array() && !items->empty()) return sale;
    Json out = sale;
    out["items"] = tx.find("saleItems", store::Query::where("saleId").equals(text_of(sale, "id")));
    return out;
}

std::vector<Json> SaleRecorder::getSales(const std::string& tenantId) {
    return db_.read({"sales", "saleItems"}, [&](store::Transaction& tx) {
        std::vector<Json> out;
        // Reading the tenantId+createdAt index in reverse gives the newest sales first.
        tx.each("sales", store::Query::where("tenantId+createdAt").equals(Json::array({tenantId})).reverse(),
                [&](Json&& sale) {
                    out.push_back(withItems(tx, sale));
                    return true;
                });
        return out;
    });
}

Json SaleRecorder::populateSaleItems(const Json& sale) {
    return db_.read({"saleItems"}, [&](store::Transaction& tx) { return withItems(tx, sale); });
}

// Names every refused field in one message, before opening a transaction. An unknown sale id is
// ignored without an error, while another store's sale throws.
void SaleRecorder::updateSale(const std::string& saleId, const Json& changes, const std::string& tenantId) {
    std::string refused;
    if (changes.is_object()) {
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            const auto& allowed = kSaleUpdatableFields;
            if (std::find(std::begin(allowed), std::end(allowed), it.key()) == std::end(allowed)) {
                refused += (refused.empty() ? "" : ", ") + it.key();
            }
        }
    }
    if (!refused.empty()) throw UserError("Campos de la venta no modificables: " + refused);
    const std::string foreign = "Violacion de seguridad multi-tenant: la venta no pertenece a esta empresa";
    if (tenantId.empty()) throw UserError(foreign);
    db_.write({"sales"}, [&](store::Transaction& tx) {
        auto sale = tx.get("sales", saleId);
        if (!sale) return;
        if (text_of(*sale, "tenantId") != tenantId) throw UserError(foreign);
        // The merge is shallow: a nested object in the changes replaces the stored one whole.
        if (changes.is_object()) sale->update(changes);
        tx.put("sales", *sale);
    });
}

// Returns the stored token when it is well formed, so links already sent keep the same token;
// otherwise it makes and saves a new one. Checking and saving share one write transaction, so two
// calls do not each store their own.
std::string SaleRecorder::ensureReceiptToken(const std::string& saleId, const std::string& tenantId) {
    return db_.write({"sales"}, [&](store::Transaction& tx) {
        auto sale = tx.get("sales", saleId);
        if (!sale || tenantId.empty() || text_of(*sale, "tenantId") != tenantId) {
            throw UserError("La venta no pertenece a esta empresa");
        }
        const std::string token = text_of(*sale, "receiptToken");
        const bool valid = token.size() == 22 && std::all_of(token.begin(), token.end(), [](char c) {
                               return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
                           });
        if (valid) return token;
        // 17 bytes are 136 bits, which base64url writes in 23 characters, enough to cut to the 22
        // the check above requires. With 16 bytes the last character would carry only 2 random
        // bits.
        const auto bytes = core::secure_random_bytes(17);
        std::string fresh = core::to_base64url(bytes.data(), bytes.size()).substr(0, 22);
        (*sale)["receiptToken"] = fresh;
        tx.put("sales", *sale);
        return fresh;
    });
}

}  // namespace tiquel::pos
