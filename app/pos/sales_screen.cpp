/*
 * Holds one ticket and its checkout in memory and turns the screen's commands into changes to them
 * and JSON answers. The usual path is context(), which gives the session, stock policy and IGV
 * rate of the moment, then a change to cart_ by the shared cart functions, then answer(), which
 * renders the ticket under a new revision. A charge goes through checkoutOpen, checkoutUpdate and
 * checkoutConfirm. Nothing of the sale is stored before the confirm, which hands it to recorder_
 * and empties ticket and checkout only once the recording has returned.
 */
#include "pos/sales_screen.hpp"

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "einvoice/demo_simulation.hpp"
#include "money/igv.hpp"
#include "money/money.hpp"
#include "pos/numbering.hpp"
#include "pos/sale_builder.hpp"
#include "pos/sale_recording.hpp"
#include "records/roles.hpp"
#include "shifts/active_shift.hpp"
#include "store/business.hpp"
#include "store/database.hpp"
#include "store/product_search.hpp"

namespace tiquel::pos {

using namespace money;
using core::number_of;
using core::text_of;

namespace {

constexpr std::size_t kPageSize = 60;

// A missing argument and one that is not text, such as a JSON null, both count as not given.
std::optional<std::string> opt_text(const Json& args, const char* name) {
    const auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Stored barcodes are trimmed before the comparison but the code is not, so callers pass it
// trimmed already. The first packaging that matches wins.
std::optional<Json> packaging_with_code(const Json& product, const std::string& code) {
    for (auto& p : packagingsOf(product)) {
        if (core::trim(text_of(p, "barcode")) == code) return p;
    }
    return std::nullopt;
}

// No notice becomes a JSON null, so the key is present in the answer either way. The text is moved
// out, which is why callers must give the notice up.
Json notice_json(std::optional<Notice>&& n) {
    if (!n) return nullptr;
    Json out = Json::object();
    out.get_ref<Json::object_t&>().emplace("text", std::move(n->text));
    out.get_ref<Json::object_t&>().emplace("ms", n->ms);
    return out;
}

}  // namespace

SalesScreen::SalesScreen(store::Database& db, shell::SessionSource session, core::Clock clock)
    : db_(db), session_(std::move(session)), clock_(std::move(clock)) {}

// Gathers what an operation needs to know before it touches the ticket. The session is asked for
// on each call, while the tenant's settings and the IGV rate are kept in settings_ between calls.
SalesScreen::Context SalesScreen::context() {
    const auto now = clock_();
    shell::Session session = session_();
    // Every scan needs the store's settings; they are read again once anything was written.
    const std::int64_t changes = db_.connection().changes();
    // A change of tenant or of the connection's change counter makes the kept settings stale.
    if (settings_.tenantId != session.tenantId || settings_.changes != changes) {
        const auto tenant =
            db_.read({"tenants"}, [&](store::Transaction& tx) { return tx.get("tenants", session.tenantId); });
        if (!tenant) throw UserError("No se encontro la tienda en uso en este equipo.");
        // Only the first four members are given, so the rest start afresh. The empty igvRate this
        // leaves is what forces the rate to be worked out again just below, for the new schedule.
        settings_ = {session.tenantId, changes, stockPolicyOf(*tenant),
                     igvScheduleFrom(tenant->value("igvSchedule", Json()))};
    }
    const auto minute = std::chrono::floor<std::chrono::minutes>(now);
    // Rate and local time are worked out once per clock minute: calls at 10:15:01 and 10:15:59
    // share them, and one at 10:16:00 renews them. A rate that changes at midnight is thus picked
    // up by the first call of that minute.
    if (settings_.igvRate.empty() || settings_.minute != minute) {
        settings_.minute = minute;
        settings_.instant = core::lima_instant(now);
        settings_.igvRate = igvRateOn(settings_.schedule, now);
    }
    return Context{std::move(session), settings_.policy, settings_.igvRate, settings_.instant};
}

// The lookup passed along reads other products in the same transaction, so a product and those it
// refers to are seen in one state. Nothing comes back when the product cannot be sold at this
// time; listings skip it then, and product_for_sale throws.
std::optional<Json> SalesScreen::prepared(store::Transaction& tx, Json product, const LocalInstant& now) {
    return prepareProduct(std::move(product), now, [&](const std::string& id) { return tx.get("products", id); });
}

// A caller that has just counted the units in the cart passes them in, which saves another walk
// over the lines.
Json SalesScreen::card(const Context& c, const Json& product, std::optional<double> inCart) const {
    return productCard(product, inCart ? *inCart : unitsInCart(cart_.lines, text_of(product, "id")), c.policy);
}

// Ends the ticket operations. The product is null when no card needs redrawing, and then the
// answer has no card key.
Json SalesScreen::answer(const Context& c, std::optional<Notice> notice, const Json& product, bool full,
                         std::optional<double> inCart) {
    Json cart = viewer_.view(cart_, c.igvRate, c.policy, full);
    // Answers to calls sent together may arrive in another order: the screen keeps the
    // ticket of the highest revision.
    cart["revision"] = ++revision_;
    Json out = Json::object();
    out["cart"] = std::move(cart);
    out["notice"] = notice_json(std::move(notice));
    if (product.is_object()) out["card"] = card(c, product, inCart);
    return out;
}

Json SalesScreen::open() {
    const Context c = context();
    Json categories = Json::array({"Todos"});
    // Only the exact text "58mm" selects the narrow paper; another value or a missing tenant gives
    // 80mm.
    const auto [names, paper] = db_.read({"products", "tenants"}, [&](store::Transaction& tx) {
        const auto tenant = tx.get("tenants", c.session.tenantId);
        return std::pair(store::product_categories(tx, c.session.tenantId),
                         tenant && text_of(*tenant, "paperWidth") == "58mm" ? "58mm" : "80mm");
    });
    for (const auto& n : names) categories.push_back(n);
    Json out = answer(c, std::nullopt, nullptr, true);
    out["paperWidth"] = paper;
    out["categories"] = categories;
    // The first page comes with the opening answer, unfiltered and from offset 0; the screen asks
    // for the later ones through pos.products.
    out["page"] = products(std::nullopt, "", 0);
    out["policy"] = c.policy == StockPolicy::Block ? "BLOCK" : "ALLOW";
    out["readOnly"] = support_mode(c) ? Json("Modo Soporte: Solo Lectura. Cobros bloqueados para proteger al cliente.")
                                      : Json(nullptr);
    // Reads the schedule straight from settings_, which the context() call at the top has filled
    // for this tenant.
    const auto ending = igvEndingNotice(settings_.schedule, clock_());
    out["igvNotice"] =
        ending ? Json{{"text", igvEndingBannerText(*ending)}, {"closeLabel", "Cerrar aviso de IGV"}} : Json(nullptr);
    return out;
}

Json SalesScreen::ticket() { return answer(context(), std::nullopt, nullptr, true); }

Json SalesScreen::products(const std::optional<std::string>& category, const std::string& text, std::size_t offset) {
    const Context c = context();
    return db_.read({"products"}, [&](store::Transaction& tx) {
        store::ProductPageQuery q;
        q.tenantId = c.session.tenantId;
        if (category && *category != "Todos") q.category = category;
        q.text = text;  // the store's search refuses what is too long or not typed text
        q.limit = kPageSize;
        q.offset = offset;
        const auto page = store::find_products(tx, q);
        Json cards = Json::array();
        for (const auto& p : page.products) {
            // Products that cannot be sold at this hour are left out, so a page may hold fewer
            // cards than kPageSize.
            if (auto ready = prepared(tx, p, c.now)) cards.push_back(card(c, *ready));
        }
        // The offset moves on by the products read, not by the cards shown. If 60 are read from
        // offset 0 and 3 are skipped, there are 57 cards and the next offset is 60; counting cards
        // would make the next page repeat three products.
        return Json{{"cards", cards}, {"more", page.more}, {"nextOffset", offset + page.products.size()}};
    });
}

// Unlike the listings, this throws when the product is missing, belongs to another store or is
// outside its hours, because the cashier asked for this very product.
Json SalesScreen::product_for_sale(store::Transaction& tx, const Context& c, const std::string& productId) {
    const auto product = tx.get("products", productId);
    if (!product || text_of(*product, "tenantId") != c.session.tenantId) {
        throw UserError("El producto ya no existe en esta tienda.");
    }
    auto ready = prepared(tx, *product, c.now);
    if (!ready) throw UserError("El combo " + text_of(*product, "name") + " no esta disponible en este horario.");
    return std::move(*ready);
}

// The last step of every way to add a product. It expects one that prepared() has returned and
// refuses before the cart changes, so an error leaves the ticket as it was.
Json SalesScreen::add_prepared(const Context& c, Json product, const std::optional<Json>& packaging,
                               std::optional<money::Quantity> quantity, bool from_scan) {
    const std::string name = text_of(product, "name");
    if (packaging) {
        // The units already on the ticket count too, since lines of the same product draw on the
        // same stock.
        const auto check =
            checkPackaging(product, *packaging, unitsInCart(cart_.lines, text_of(product, "id")), c.policy);
        if (!check.allowed) throw UserError("Stock insuficiente para " + text_of(*packaging, "name") + " de " + name);
    }
    const double unitPrice = cartLineUnitPrice(product, packaging);
    // Written as a negated comparison so that a price that is not a number is refused along with
    // zero and negative ones.
    if (!(unitPrice > 0)) {
        throw UserError(name + " no tiene precio de venta: ponle precio en Inventario antes de venderlo.");
    }
    // The id, the units and the number of lines are taken now, because addProduct may move the
    // product away and changes the cart. They tell afterwards whether a line was added and whether
    // the card changed.
    const std::string id = text_of(product, "id");
    const double before = unitsInCart(cart_.lines, id);
    const std::size_t lines = cart_.lines.size();
    auto notice = addProduct(cart_, std::move(product), packaging, quantity);
    // A new line took the product; joining a line left it here.
    const Json& added = cart_.lines.size() > lines ? cart_.lines.back().product : product;
    // A notice from addProduct matters more than the plain confirmation of a scan, so it is not
    // replaced.
    if (from_scan && !notice) {
        notice = Notice{"Escaneado: " + (packaging ? text_of(*packaging, "name") + " " : std::string()) + name + " " +
                            solesText(unitPrice),
                        2500};
    }
    // The card goes along only when it reads differently now.
    const double after = unitsInCart(cart_.lines, id);
    const bool card = cardChanges(added, before, after, c.policy);
    Json out = answer(c, notice, card ? added : Json(nullptr), false, after);
    out["action"] = "ADDED";
    return out;
}

// A product sold by size or by a typed quantity asks before it is added.
std::optional<Json> SalesScreen::chooser(const Context& c, const Json& product) {
    // A product sold directly gives nothing, and the caller goes on to add it. Otherwise the
    // ticket stays unchanged and the answer carries the dialog; the choice then comes back through
    // add() as a packaging id or a quantity text.
    const SaleMode mode = saleModeOf(product);
    if (mode == SaleMode::Direct) return std::nullopt;
    Json out = answer(c);
    out["action"] = mode == SaleMode::Sizes ? "SIZES" : "QUANTITY";
    out["dialog"] = mode == SaleMode::Sizes ? sizeDialog(product) : quantityDialog(product);
    return out;
}

Json SalesScreen::add(const std::string& productId, const std::optional<std::string>& packagingId,
                      const std::optional<std::string>& quantityText) {
    const Context c = context();
    Json product = db_.read({"products"}, [&](store::Transaction& tx) { return product_for_sale(tx, c, productId); });
    std::optional<Json> packaging;
    if (packagingId) {
        packaging = findPackaging(product, packagingId);
        if (!packaging) throw UserError("El empaque elegido ya no existe para " + text_of(product, "name") + ".");
    }
    std::optional<money::Quantity> quantity;
    // A chosen packaging takes precedence: a quantity text sent with it is not even parsed.
    if (quantityText && !packaging) quantity = parseTypedQuantity(*quantityText);
    // Only a request with neither packaging nor quantity may open the dialog. The follow-up
    // request carries one of them, so it passes here and does not ask again.
    if (!packaging && !quantity) {
        if (auto asked = chooser(c, product)) return std::move(*asked);
    }
    return add_prepared(c, std::move(product), packaging, quantity, false);
}

// Resolves a code for both the scanner and the search box, which differ only in how a product with
// sizes is answered and in the notice shown.
Json SalesScreen::code_lookup(const Context& c, const std::string& code, bool from_scan) {
    struct Match {
        Json product;
        std::optional<Json> packaging;
    };
    const auto match = db_.read({"products"}, [&](store::Transaction& tx) -> std::optional<Match> {
        // A product's own barcode is tried before packaging codes, so a code found on both means
        // the product itself. Matches that cannot be sold now are passed over, and so do not hide
        // another product with the same code.
        for (auto& p : store::products_with_barcode(tx, c.session.tenantId, code)) {
            if (auto ready = prepared(tx, std::move(p), c.now)) return Match{std::move(*ready), std::nullopt};
        }
        for (const auto& p : store::products_with_packaging_code(tx, c.session.tenantId, code)) {
            auto ready = prepared(tx, p, c.now);
            if (!ready) continue;
            // The packaging is looked up in the prepared product, the same one that is then priced
            // and added.
            if (auto pack = packaging_with_code(*ready, code)) return Match{std::move(*ready), std::move(pack)};
        }
        return std::nullopt;
    });
    // An unknown code is an ordinary answer and not an error. searchEnter depends on the NOT_FOUND
    // action to go on to a text search.
    if (!match) {
        Json out = answer(c, Notice{"Codigo no encontrado: \"" + code + "\"", 2500});
        out["action"] = "NOT_FOUND";
        out["offer"] = {{"text", "El código " + code + " no existe"}, {"ms", 8000}, {"code", code}};
        return out;
    }
    if (!match->packaging) {
        // A scan cannot choose a size; the search box opens the chooser.
        if (from_scan && saleModeOf(match->product) == SaleMode::Sizes) {
            Json out =
                answer(c, Notice{text_of(match->product, "name") + " se vende por tamaño: tócalo y elige", 2500});
            out["action"] = "NONE";
            return out;
        }
        // For a scan only the quantity dialog can come from here, as products with sizes were
        // answered above.
        if (auto asked = chooser(c, match->product)) return std::move(*asked);
    }
    return add_prepared(c, std::move(match->product), match->packaging, std::nullopt, from_scan);
}

// Trimming comes first, so blanks around the code count neither as content nor towards the limit.
// The length is measured in characters, not bytes, so an accented letter counts once.
std::string scannedCode(std::string_view raw) {
    const std::string code(core::trim(raw));
    if (code.empty()) throw UserError("El código escaneado está vacío.");
    if (core::has_control(code)) throw UserError("El código leído tiene caracteres no válidos.");
    if (core::utf8_length(code) > kMaxCodeLength)
        throw UserError("El código es demasiado largo: un código de barras tiene como máximo " +
                        std::to_string(kMaxCodeLength) + " caracteres.");
    return code;
}

// Differs from scannedCode in letting empty text through, which searchEnter answers without
// searching.
std::string searchText(std::string_view raw) {
    const std::string text(core::trim(raw));
    if (core::has_control(text)) throw UserError(store::kSearchInvalid);
    if (core::utf8_length(text) > store::kMaxSearchLength) throw UserError(store::kSearchTooLong);
    return text;
}

Json SalesScreen::scan(const std::string& raw) {
    const Context c = context();
    return code_lookup(c, scannedCode(raw), true);
}

Json SalesScreen::searchEnter(const std::string& raw, const std::optional<std::string>& category) {
    const Context c = context();
    const std::string text = searchText(raw);
    if (text.empty()) {
        Json out = answer(c);
        out["action"] = "NONE";
        return out;
    }
    // Text longer than a code may be cannot be a barcode and goes straight to the text search. For
    // shorter text an exact code match wins, whether it added the product or opened a dialog.
    if (core::utf8_length(text) <= kMaxCodeLength) {
        Json exact = code_lookup(c, text, false);
        if (exact["action"] != "NOT_FOUND") return exact;
    }
    const auto page = db_.read({"products"}, [&](store::Transaction& tx) {
        store::ProductPageQuery q;
        q.tenantId = c.session.tenantId;
        if (category && *category != "Todos") q.category = category;
        q.text = text;
        // Two results are enough to tell a single match from several.
        q.limit = 2;
        auto found = store::find_products(tx, q);
        std::vector<Json> ready;
        for (const auto& p : found.products) {
            if (auto r = prepared(tx, p, c.now)) ready.push_back(std::move(*r));
        }
        return ready;
    });
    // A product with packagings is not added by Enter alone, since the text does not say which
    // presentation is wanted. The call to add() reads the product again and may still ask for a
    // quantity.
    if (page.size() == 1 && packagingsOf(page.front()).empty())
        return add(text_of(page.front(), "id"), std::nullopt, std::nullopt);
    Json out = answer(c);
    out["action"] = "NONE";
    return out;
}

Json SalesScreen::step(const std::string& key, std::int64_t delta) {
    const Context c = context();
    // The range is tested on the 64-bit value, before the casts to int below, so a huge step
    // cannot wrap round into a small one.
    if (delta < -kMaxLineQuantity.number() || delta > kMaxLineQuantity.number())
        throw UserError("La cantidad no puede pasar de 999.");
    // Only an increase needs stock: a line of 3 with a step of 2 is checked for 5. A decrease goes
    // through even when the stock has run short meanwhile.
    if (const CartLine* line = findLine(cart_, key); line && delta > 0)
        checkQuantityStock(cart_, key, line->quantity + money::Quantity(static_cast<int>(delta)), c.policy);
    return answer(c, stepQuantity(cart_, key, static_cast<int>(delta)));
}

Json SalesScreen::setQuantity(const std::string& key, double quantity) {
    const Context c = context();
    // What is not a quantity is refused below, by the rule that sets it; a number beyond any
    // stock is checked as a million.
    if (std::isfinite(quantity) && quantity > 0)
        checkQuantityStock(cart_, key, money::Quantity::ofNumber(std::min(quantity, 1e6)), c.policy);
    // The pos:: is needed: inside the class the plain name finds this method and hides the free
    // function that sets the quantity.
    return answer(c, pos::setQuantity(cart_, key, quantity));
}

// The typed digits live on the screen, which sends the buffer with each press and gets the new one
// back; nothing of it is kept here.
Json SalesScreen::keypad(const std::string& buffer, const std::string& press) {
    const Context c = context();
    const std::string next = keypadPress(buffer, press);
    std::optional<Notice> notice;
    if (cart_.selected) {
        // With no line selected, or with a buffer that is not yet a quantity, the ticket stays as
        // it is but the new buffer is still returned, so typing can go on.
        if (CartLine* line = findLine(cart_, *cart_.selected)) {
            if (const auto q = keypadQuantity(*line, next)) {
                // Checked before the line changes. When the stock falls short the throw skips the
                // answer, so no new buffer is sent.
                checkQuantityStock(cart_, *cart_.selected, *q, c.policy);
                notice = pos::setQuantity(cart_, *cart_.selected, q->number());
            }
        }
    }
    Json out = answer(c, notice);
    out["buffer"] = next;
    return out;
}

Json SalesScreen::remove(const std::optional<std::string>& key) {
    const Context c = context();
    if (cart_.lines.empty()) return answer(c);
    // The key sent wins, then the selected line, then the last one on the ticket. The empty cart
    // was answered above, so a last line exists here.
    std::string target = key.value_or(cart_.selected.value_or(cartLineKey(cart_.lines.back())));
    CartLine* line = findLine(cart_, target);
    if (!line) return answer(c);
    // The name is copied first because the line pointer is no longer usable once the line has been
    // removed.
    const std::string name = text_of(line->product, "name");
    removeLine(cart_, target);
    return answer(c, Notice{"Producto quitado: " + name, 1800});
}

Json SalesScreen::select(const std::string& key) {
    const Context c = context();
    // A key that is no longer on the ticket leaves the selection where it was and raises no error.
    if (findLine(cart_, key)) cart_.selected = key;
    return answer(c);
}

// The customer chosen on the ticket; checkout opens with them.
Json SalesScreen::ticketCustomer(const std::optional<std::string>& id) {
    const Context c = context();
    // A missing or empty id takes the customer off the ticket.
    if (!id || id->empty()) {
        cart_.customer.reset();
        return answer(c);
    }
    auto customer = db_.read({"customers"}, [&](store::Transaction& tx) { return tx.get("customers", *id); });
    if (!customer || text_of(*customer, "tenantId") != c.session.tenantId)
        throw UserError("El cliente ya no existe en esta tienda.");
    cart_.customer = std::move(customer);
    return answer(c);
}

Json SalesScreen::clear() {
    // The cart is emptied before context() is called, so the ticket is gone even if the settings
    // cannot be read.
    clearCart(cart_);
    return answer(context());
}

// Prices a typed quantity without touching the ticket. At a price of 12.50 a quantity of 0.4 shows
// 5.00.
Json SalesScreen::quantityAmount(const std::string& productId, const std::string& text) {
    const Context c = context();
    Json product = db_.read({"products"}, [&](store::Transaction& tx) { return product_for_sale(tx, c, productId); });
    // A half-typed quantity is normal here, so it is answered as not valid instead of thrown, and
    // an empty field gets no error text. A missing product still throws, because it is read
    // outside this block.
    try {
        const money::Quantity q = parseTypedQuantity(text);
        return {{"valid", true},
                {"amountText", solesText(solesTimesQuantity(number_of(product, "price"), q.decimal()))}};
    } catch (const UserError& e) {
        return {{"valid", false}, {"amountText", solesText(0)}, {"error", core::trim(text).empty() ? "" : e.what()}};
    }
}

// Works on a draft that travels with the screen and leaves the cart unchanged. "open" ignores the
// draft sent and rebuilds it from the lines' present discounts; the other actions start from what
// was sent.
Json SalesScreen::reviewDiscounts(const DiscountDraft& given, const std::optional<std::string>& action,
                                  std::optional<DiscountMode> to) {
    DiscountDraft draft = action == "open" ? draftFromLines(cart_.lines) : given;
    if (action == "general") draft = spreadGeneral(cart_.lines, draft);
    if (action == "switch" && to) draft = switchMode(cart_.lines, draft, *to);
    // Clears what was typed but keeps the mode, so percent stays percent.
    if (action == "clear") {
        draft.texts.clear();
        draft.general.clear();
    }
    return pos::reviewDiscounts(cart_.lines, draft).view;
}

// Reviews the draft again against the current lines instead of relying on the review the screen
// has shown. A refusal cannot be overridden, whereas a sale below cost can.
Json SalesScreen::applyDiscounts(const DiscountDraft& draft, bool belowCostAccepted) {
    const Context c = context();
    const auto review = pos::reviewDiscounts(cart_.lines, draft);
    if (review.refusal) throw UserError(*review.refusal);
    // Nothing has been applied at this point: the screen shows the losses and, if they are
    // accepted, sends the same request with belowCostAccepted set.
    if (!review.losses.empty() && !belowCostAccepted) {
        return {{"applied", false},
                {"confirm",
                 {{"title", "Vendes por debajo del costo"},
                  {"losses", review.losses},
                  {"cancel", "No, revisar"},
                  {"accept", "Sí, aceptar"}}}};
    }
    cart_.lines = applyLineDiscounts(std::move(cart_.lines), review.discounts);
    Json out = answer(c);
    out["applied"] = true;
    return out;
}

namespace {

// Any mode other than PERCENT is read as an amount, and entries that are not text are skipped.
DiscountDraft draft_from(const Json& args) {
    DiscountDraft d;
    d.mode = args.value("mode", "AMOUNT") == "PERCENT" ? DiscountMode::Percent : DiscountMode::Amount;
    if (const auto it = args.find("texts"); it != args.end() && it->is_object()) {
        for (const auto& [k, v] : it->items()) {
            if (v.is_string()) d.texts[k] = v.get<std::string>();
        }
    }
    d.general = args.value("general", "");
    return d;
}

}  // namespace

// ---- Checkout ----------------------------------------------------------------------------

TicketAmounts SalesScreen::ticket_amounts(const std::string& igvRate) const {
    std::vector<Cents> subtotals;
    std::vector<double> prices;
    for (const auto& l : cart_.lines) {
        subtotals.push_back(l.subtotal);
        prices.push_back(cartLineUnitPrice(l));
    }
    const SaleTotals totals = ticketTotals(cart_, prices, igvRate);
    return {sumCents(subtotals), safeCents(totals.subtotalAmount), safeCents(totals.taxAmount)};
}

// A null checkout tells the screen that there is none open.
Json SalesScreen::checkout_answer(const Context& c) {
    if (!checkout_) return {{"checkout", nullptr}};
    return {{"checkout", checkoutView(*checkout_, c.igvRate)}};
}

// A SUPERADMIN working in a client's business is there to help, not to sell for it.
bool SalesScreen::support_mode(const Context& c) {
    if (c.session.role() != "SUPERADMIN") return false;
    return db_.read({"tenants"}, [&](store::Transaction& tx) {
        // Business roots are compared and not tenant ids, so a SUPERADMIN in another store of
        // their own business may still sell.
        return store::business_root(tx, c.session.tenantId) !=
               store::business_root(tx, text_of(c.session.user, "tenantId"));
    });
}

Json SalesScreen::checkoutOpen() {
    const Context c = context();
    if (support_mode(c)) throw UserError("Modo Soporte Tecnico: No se permite emitir ventas en cuentas de clientes.");
    if (cart_.lines.empty()) throw UserError("Agregue productos antes de cobrar.");
    const auto [tenant, shift] = db_.read({"tenants", "cashShifts"}, [&](store::Transaction& tx) {
        return std::pair(tx.get("tenants", c.session.tenantId),
                         shifts::getActiveShift(tx, c.session.tenantId, c.session.user, c.session.terminalId));
    });
    // A missing shift is answered with an action that leads to opening one, and a checkout left
    // from before is dropped. The shift is not remembered: record_checkout looks it up again,
    // since it may be closed while the customer pays.
    if (!shift) {
        checkout_.reset();
        return {{"checkout", nullptr},
                {"action", "openShift"},
                {"notice", notice_json(Notice{"Abra un turno de caja para cobrar.", 3500})}};
    }
    // The checkout starts with the ticket's customer; a null pointer stands for no customer or no
    // tenant record.
    checkout_ = openCheckoutState(ticket_amounts(c.igvRate), tenant ? &*tenant : nullptr,
                                  cart_.customer ? &*cart_.customer : nullptr);
    return checkout_answer(c);
}

// Applies one action to the open checkout and returns the whole view. If the checkout is closed
// already, a late action is answered with a null checkout instead of an error.
Json SalesScreen::checkoutUpdate(const std::string& action, const Json& value) {
    const Context c = context();
    if (!checkout_) return checkout_answer(c);
    auto& s = *checkout_;
    // A value that is not text reads as empty, so sending null with "customer" takes the customer
    // off.
    const std::string text = value.is_string() ? value.get<std::string>() : std::string();
    if (action == "method") {
        // Other method names are ignored and the selection stays.
        if (text == "CASH" || text == "YAPE" || text == "CARD") selectMethod(s, text);
    } else if (action == "key") {
        pressKey(s, text);
    } else if (action == "quick") {
        // Accepts only the whole numbers 10, 20 and 50; another value leaves the amount unchanged.
        if (value.is_number_integer() && (value == 10 || value == 20 || value == 50)) quickAdd(s, value.get<int>());
    } else if (action == "part") {
        selectPart(s, text);
    } else if (action == "removePart") {
        removePart(s, text);
    } else if (action == "currency") {
        changeCurrency(s, text);
    } else if (action == "document") {
        cycleDocumentType(s);
    } else if (action == "docType") {
        setCustomerDocType(s, text);
    } else if (action == "doc") {
        setCustomerDoc(s, text);
    } else if (action == "name") {
        setCustomerName(s, text);
    } else if (action == "customer") {
        std::optional<Json> customer;
        if (!text.empty()) {
            customer = db_.read({"customers"}, [&](store::Transaction& tx) { return tx.get("customers", text); });
            // The id comes from the screen, so the customer's tenant is tested before the name and
            // document can reach the sale.
            if (!customer || text_of(*customer, "tenantId") != c.session.tenantId) {
                throw UserError("El cliente no es de esta tienda.");
            }
        }
        chooseCustomer(s, customer ? &*customer : nullptr);
    } else if (action == "customerPanel") {
        s.isCustomerModalOpen = value.is_boolean() && value.get<bool>();
    } else {
        throw UserError("Accion de cobro desconocida: " + action);
    }
    return checkout_answer(c);
}

Json SalesScreen::checkoutClose() {
    // Only the checkout goes; the lines and the customer stay on the ticket, and charging can be
    // started again.
    checkout_.reset();
    return {{"checkout", nullptr}};
}

Json SalesScreen::checkoutCustomers(const std::string& text) {
    const Context c = context();
    if (text.size() > store::kMaxSearchLength) throw UserError(store::kSearchTooLong);
    const std::string wanted = core::search_fold(core::trim(text));
    return db_.read({"customers"}, [&](store::Transaction& tx) {
        std::vector<Json> found;
        tx.each("customers", store::Query::where("tenantId").equals(c.session.tenantId), [&](Json&& customer) {
            // Name, document and phone are joined, so one search text can match any of them. Both
            // sides are folded by the same function, and empty text matches every customer of the
            // store.
            const std::string seen =
                core::search_fold(text_of(customer, "name") + " " + text_of(customer, "documentNumber") + " " +
                                  text_of(customer, "phone"));
            if (wanted.empty() || seen.find(wanted) != std::string::npos)
                found.push_back({{"id", customer.value("id", "")},
                                 {"name", text_of(customer, "name")},
                                 {"documentNumber", text_of(customer, "documentNumber")},
                                 {"phone", text_of(customer, "phone")}});
            return true;
        });
        std::sort(found.begin(), found.end(), [](const Json& a, const Json& b) {
            return core::search_fold(a["name"].get<std::string>()) < core::search_fold(b["name"].get<std::string>());
        });
        // Cut after sorting, so the 40 kept are the first by name among all matches and not the
        // first that were read.
        if (found.size() > 40) found.resize(40);
        return Json{{"customers", found}};
    });
}

Json SalesScreen::newCounterCustomer(const std::string& name, const std::string& document) {
    const Context c = context();
    const Json customer = counterCustomer(c.session.tenantId, name, document, core::now_iso());
    db_.write({"customers"}, [&](store::Transaction& tx) { tx.put("customers", customer); });
    // Goes through ticketCustomer so that the new customer is put on the ticket by the same path
    // and check as an existing one. The write has ended by then, which lets that read find it.
    return ticketCustomer(text_of(customer, "id"));
}

Json SalesScreen::checkoutConfirm() {
    const Context c = context();
    // A second press after the sale was stored finds no checkout: nothing happens twice.
    if (!checkout_) return {{"ignored", true}};
    // Lines or the IGV rate may have changed since the checkout was opened, so the amounts are
    // renewed before the payment is judged against them.
    setTicket(*checkout_, ticket_amounts(c.igvRate));  // the ticket as it is now
    const auto outcome = confirmCheckout(*checkout_);
    // Without an outcome the charge is not ready: the checkout stays open and its view goes back.
    if (!outcome) return checkout_answer(c);
    try {
        // The order matters: checkout and cart are emptied only after the recording has returned.
        // If it throws, both are still there and the cashier can charge again without retyping.
        Json out = record_checkout(c, *outcome);
        checkout_.reset();
        clearCart(cart_);
        Json view = answer(c);
        view["sale"] = std::move(out);
        view["checkout"] = nullptr;
        return view;
    } catch (const std::exception& e) {
        Json view = checkout_answer(c);
        view["alert"] = std::string("Error al registrar venta: ") + e.what();
        // The drawer was closed meanwhile: the checkout offers to open a shift and charge.
        if (std::string_view(e.what()) == kNoOpenShift) view["action"] = "openShift";
        return view;
    }
}

// Builds the sale from the ticket and the checkout outcome, has it recorded and returns what the
// receipt screen shows.
Json SalesScreen::record_checkout(const Context& c, const CheckoutOutcome& o) {
    // Runs before anything is read or numbered, so a throw from it leaves nothing behind.
    sell_guard_();
    if (recorder_ == nullptr) throw UserError("El registro de ventas no esta disponible en este equipo.");
    // The clock is read once, so the sale and its simulated document carry the same moment.
    const auto now = clock_();
    const std::string nowIso = core::iso_utc(now);
    const std::string& tenantId = c.session.tenantId;
    const auto [tenant, shift] = db_.read({"tenants", "cashShifts"}, [&](store::Transaction& tx) {
        return std::pair(tx.get("tenants", tenantId),
                         shifts::getActiveShift(tx, tenantId, c.session.user, c.session.terminalId));
    });
    if (!shift) throw UserError(kNoOpenShift);
    // This number only fills the sale while it is being built. The number and label shown at the
    // end come from the recorder's result.
    const DocumentNumber provisional = recorder_->getNextCorrelative(tenantId, o.documentType);

    SaleInput in;
    // The id is made here because the lines need it before the sale exists.
    in.saleId = core::new_uuid();
    in.targetTenantId = tenantId;
    if (shift) in.shiftId = text_of(*shift, "id");
    in.cashierId = c.session.userId();
    in.cashierName = c.session.userName();
    // The cashier is the session's user, else the one named on the shift, else a fixed default, so
    // the sale is not left without a cashier.
    if (in.cashierId.empty() && shift) {
        in.cashierId = text_of(*shift, "cashierId");
        in.cashierName = text_of(*shift, "cashierName");
    }
    if (in.cashierId.empty()) {
        in.cashierId = "user-cajero-001";
        in.cashierName = "Cajero";
    }
    in.customerId = o.customerId;
    in.customerDoc = o.customerDoc;
    in.customerDocType = o.customerDocType;
    in.customerName = o.customerName;
    in.documentType = o.documentType;
    in.series = provisional.series;
    in.correlative = static_cast<double>(provisional.correlative);
    in.method = o.method;
    for (const auto& p : o.payments) {
        // Payments are written in soles while the checkout counts in cents: 1250 becomes 12.5.
        Json part = {{"id", p.id}, {"method", p.method}, {"amount", centsToSoles(p.amount)}};
        if (p.referenceCode) part["referenceCode"] = *p.referenceCode;
        in.payments.push_back(std::move(part));
    }
    in.currencyDetails =
        CurrencyDetails{o.currency, o.exchangeRate, o.amountPaidUSD, o.amountPaidPEN, o.changeUSD, o.changePEN};
    in.change = o.change;
    in.cashRounding = centsToSoles(o.cashRounding);
    in.igvRate = c.igvRate;
    in.now = nowIso;

    const Json items = buildSaleItems(in.saleId, cart_.lines);
    Json sale = buildSale(in, items);
    // Other document types get no electronic fields. For these two, LIVE marks the document as
    // still to be sent, and another mode or a missing tenant record gives a simulated one at once.
    if (o.documentType == "BOLETA" || o.documentType == "FACTURA") {
        if (tenant && text_of(*tenant, "sunatBillingMode") == "LIVE") {
            sale["sunatStatus"] = "PENDIENTE_ENVIO";
            sale["isSimulation"] = false;
        } else {
            sale = einvoice::applyDemoSimulation(sale, tenant.value_or(Json::object()), nowIso);
        }
    }
    SaleSaveInput save;
    save.sale = std::move(sale);
    save.items = items;
    save.tenantId = tenantId;
    save.storeId = tenantId;
    save.userId = c.session.userId();
    save.shiftId = in.shiftId;
    // Selling below zero stock is forbidden only under the Block policy. isOffline keeps its
    // default of true, so the recording reduces the stock here.
    save.validateStock = c.policy == StockPolicy::Block;
    save.change = in.change;
    save.referenceCode = o.referenceCode;
    const SaleSaveResult result = recorder_->processSaleTransaction(save);

    // The total is shown in soles whatever was paid, while the money given and the change use the
    // checkout's currency. A sale of 37 soles paid with 20 dollars shows S/ for the first and $
    // for the other two.
    const std::string sym = o.currency == "USD" ? "$" : "S/";
    return {{"id", result.saleId},
            {"receiptNumber", result.receiptNumber},
            {"label", documentLabel(result.sale)},
            {"documentType", o.documentType},
            {"totalText", formatSoles(safeCents(number_of(result.sale, "totalAmount")), "S/")},
            {"givenText", formatSoles(o.totalEntregado, sym)},
            {"changeText", formatSoles(o.change, sym)},
            {"method", o.method}};
}

// The handlers capture this object, so it must outlive the table. They are all registered to run
// on the loop, and cart_ and checkout_ have no lock of their own; a handler moved elsewhere would
// need one.
void SalesScreen::register_commands(core::CommandTable& table) {
    using core::ArgType;
    using core::Runs;
    table.add("pos.open", {}, Runs::OnLoop, [this](const Json&) { return open(); });
    table.add("pos.cart", {}, Runs::OnLoop, [this](const Json&) { return ticket(); });
    table.add("pos.products",
              {{"category", ArgType::Text, false}, {"text", ArgType::Text, false}, {"offset", ArgType::Integer, false}},
              Runs::OnLoop, [this](const Json& a) {
                  // A negative offset is raised to 0 before the cast, as -1 would otherwise become
                  // a huge unsigned number.
                  const auto offset = a.value("offset", 0);
                  return products(opt_text(a, "category"), a.value("text", ""),
                                  static_cast<std::size_t>(std::max(0, offset)));
              });
    table.add("pos.add",
              {{"productId", ArgType::Text}, {"packagingId", ArgType::Text, false}, {"quantity", ArgType::Text, false}},
              Runs::OnLoop, [this](const Json& a) {
                  return add(a["productId"], opt_text(a, "packagingId"), opt_text(a, "quantity"));
              });
    table.add("pos.scan", {{"code", ArgType::Text}}, Runs::OnLoop, [this](const Json& a) { return scan(a["code"]); });
    table.add("pos.searchEnter", {{"text", ArgType::Text}, {"category", ArgType::Text, false}}, Runs::OnLoop,
              [this](const Json& a) { return searchEnter(a["text"], opt_text(a, "category")); });
    table.add("pos.step", {{"key", ArgType::Text}, {"delta", ArgType::Integer}}, Runs::OnLoop,
              [this](const Json& a) { return step(a["key"], a["delta"].get<std::int64_t>()); });
    table.add("pos.setQuantity", {{"key", ArgType::Text}, {"quantity", ArgType::Number}}, Runs::OnLoop,
              [this](const Json& a) { return setQuantity(a["key"], a["quantity"].get<double>()); });
    table.add("pos.keypad", {{"buffer", ArgType::Text}, {"press", ArgType::Text}}, Runs::OnLoop,
              [this](const Json& a) { return keypad(a["buffer"], a["press"]); });
    table.add("pos.remove", {{"key", ArgType::Text, false}}, Runs::OnLoop,
              [this](const Json& a) { return remove(opt_text(a, "key")); });
    table.add("pos.select", {{"key", ArgType::Text}}, Runs::OnLoop, [this](const Json& a) { return select(a["key"]); });
    table.add("pos.clear", {}, Runs::OnLoop, [this](const Json&) { return clear(); });
    table.add("pos.customer", {{"id", ArgType::Text, false}}, Runs::OnLoop,
              [this](const Json& a) { return ticketCustomer(opt_text(a, "id")); });
    // Leaving the sales screen loses its ticket.
    table.add("pos.leave", {}, Runs::OnLoop, [this](const Json&) {
        clearCart(cart_);
        checkout_.reset();
        return Json(nullptr);
    });
    table.add("pos.quantityAmount", {{"productId", ArgType::Text}, {"text", ArgType::Text}}, Runs::OnLoop,
              [this](const Json& a) { return quantityAmount(a["productId"], a["text"]); });
    table.add("pos.discounts.review",
              {{"mode", ArgType::Text},
               {"texts", ArgType::Object},
               {"general", ArgType::Text, false},
               {"action", ArgType::Text, false},
               {"to", ArgType::Text, false}},
              Runs::OnLoop, [this](const Json& a) {
                  std::optional<DiscountMode> to;
                  // Left empty when the screen sends no target mode, and a "switch" then changes
                  // nothing.
                  if (const auto t = opt_text(a, "to"))
                      to = *t == "PERCENT" ? DiscountMode::Percent : DiscountMode::Amount;
                  return reviewDiscounts(draft_from(a), opt_text(a, "action"), to);
              });
    table.add("pos.discounts.apply",
              {{"mode", ArgType::Text}, {"texts", ArgType::Object}, {"belowCostAccepted", ArgType::Boolean, false}},
              Runs::OnLoop,
              [this](const Json& a) { return applyDiscounts(draft_from(a), a.value("belowCostAccepted", false)); });
    table.add("pos.checkout.open", {}, Runs::OnLoop, [this](const Json&) { return checkoutOpen(); });
    // The value may be of any type because it depends on the action: text for most fields, a
    // number for "quick" and a boolean for "customerPanel".
    table.add("pos.checkout.update", {{"action", ArgType::Text}, {"value", ArgType::Any, false}}, Runs::OnLoop,
              [this](const Json& a) { return checkoutUpdate(a["action"], a.value("value", Json())); });
    table.add("pos.checkout.confirm", {}, Runs::OnLoop, [this](const Json&) { return checkoutConfirm(); });
    table.add("pos.checkout.close", {}, Runs::OnLoop, [this](const Json&) { return checkoutClose(); });
    table.add("pos.checkout.customers", {{"text", ArgType::Text, false}}, Runs::OnLoop,
              [this](const Json& a) { return checkoutCustomers(a.value("text", "")); });
    table.add("pos.newCustomer", {{"name", ArgType::Text}, {"document", ArgType::Text, false}}, Runs::OnLoop,
              [this](const Json& a) { return newCounterCustomer(a["name"], a.value("document", "")); });
}

}  // namespace tiquel::pos
