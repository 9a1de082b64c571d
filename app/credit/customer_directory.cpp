/*
 * Finds, edits and shows one store's customers for the page commands registered at the end. Each
 * operation starts with allowed(), which checks the session and gives the store id that every
 * record read is held to. A search scans a few indexed fields, keeps the names needed for the page
 * asked for, and reads ledgers and purchases for those rows alone. A save goes from the form
 * through customer_from_form, then a search for another customer with the same document, and then
 * to the credit accounts, which do the writing. Amounts are worked in céntimos and leave as
 * display text.
 */
#include "credit/customer_directory.hpp"

#include <algorithm>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "documents/receipt.hpp"
#include "money/money.hpp"
#include "pos/numbering.hpp"
#include "shell/modules.hpp"
#include "store/database.hpp"

namespace tiquel::credit {

using core::text_of;

namespace {

// A field that is missing or not text counts as no match. Just the field is folded here, so the
// caller must pass the search already folded or accents and capitals will not meet.
bool contains_folded(const Json& c, const char* field, std::string_view folded) {
    const Json* v = core::member(c, field);
    return v && v->is_string() && core::search_fold(v->get_ref<const std::string&>()).find(folded) != std::string::npos;
}

// Records hold amounts in soles; this brings them to céntimos, so 150.5 becomes 15050.
Cents cents_of(const Json& j, const char* field) { return money::safeCents(core::number_of(j, field)); }

// The day is Lima's, not the stamp's own UTC day: Peru runs five hours behind, so a sale stamped
// 02:00 UTC on the 5th was made on the 4th.
std::string day_shown(const std::string& iso) { return core::day_text(core::lima_day_of(iso)); }

// A sale without a series has no receipt number to show and is called just "Venta".
std::string sale_label(const Json& s) {
    const std::string series = text_of(s, "series");
    if (series.empty()) return "Venta";
    return std::string(pos::documentTypeLabel(text_of(s, "documentType"))) + " " +
           pos::receiptNumber(series, static_cast<std::int64_t>(core::number_of(s, "correlative")));
}

}  // namespace

// The early return also lets through a record with none of the three fields as text, which
// contains_folded would turn down even for an empty search.
bool customer_matches(const Json& customer, std::string_view folded) {
    if (folded.empty()) return true;
    return contains_folded(customer, "name", folded) || contains_folded(customer, "documentNumber", folded) ||
           contains_folded(customer, "phone", folded);
}

// Each check throws a UserError before the record is built, so a refused form changes nothing. The
// result is only returned: storing it, and looking for a duplicate document, is left to save().
Json customer_from_form(const Json& form, const std::string& tenantId, const std::optional<Json>& existing,
                        const std::string& id, const std::string& now_iso) {
    // A blank limit box means 0, a customer without credit, and not an error.
    const std::string limit_text = text_of(form, "creditLimit");
    const Cents limit = limit_text.empty() ? 0 : money::safeCents(money::solesFromEnteredAmount(limit_text));
    // This has to come before the shared rules: the value handed to them below turns anything not
    // above zero into 1, so a negative limit would pass there unseen.
    if (limit < 0) throw UserError("El límite de crédito no puede ser negativo.");
    // The new-customer rules of the credit sale, where a limit of 0 (no credit) is allowed.
    NewCustomer typed{text_of(form, "name"), text_of(form, "documentNumber"), text_of(form, "phone"),
                      text_of(form, "notes"), limit > 0 ? limit : 1};
    if (auto problem = newCustomerProblem(typed)) throw UserError(*problem);
    const std::string name = core::upper_case(core::trim(typed.name));
    // Counted in characters and not bytes, so an Ñ or an accented vowel uses up one of the 200.
    if (core::utf8_length(name) > 200) throw UserError("El nombre del cliente es demasiado largo.");
    const std::string doc(core::trim(typed.document));
    // An edit starts from a copy of the stored record, and `id` is not used then. A new record
    // starts with no balance, and its opening date is the moment of creation.
    Json c = existing ? *existing
                      : Json{{"id", id},
                             {"tenantId", tenantId},
                             {"currentBalance", 0},
                             {"createdAt", now_iso},
                             {"creditOpeningBalance", 0},
                             {"creditOpeningAt", now_iso}};
    c["name"] = name;
    // Worked out again on every save from the length of the document: 11 digits is a RUC, while a
    // DNI or no document gives RETAIL. Changing the document can therefore change the type.
    c["customerType"] = doc.size() == 11 ? "WHOLESALE" : "RETAIL";
    c["creditLimit"] = money::centsToSoles(limit);
    c["updatedAt"] = now_iso;
    // A box left blank removes the field from an edited record, instead of keeping the old value
    // or storing an empty text. The phone and the three free texts below follow the same rule.
    if (doc.empty())
        c.erase("documentNumber");
    else
        c["documentNumber"] = doc;
    // What is stored is the number as mobileNumber returns it, not as typed, so a leading 51 is
    // gone.
    if (const auto mobile = mobileNumber(typed.phone))
        c["phone"] = *mobile;
    else
        c.erase("phone");
    for (const char* f : {"email", "address", "notes"}) {
        const std::string v(core::trim(text_of(form, f)));
        if (v.empty())
            c.erase(f);
        else
            c[f] = v;
    }
    return c;
}

// Throws when the user or the device class may not open the "CRM" module. Callers use the session
// returned here for the store id, so the check and the data concern the same user.
shell::Session CustomerDirectory::allowed() {
    shell::Session e = session_();
    if (!shell::may_render(shell::user_access_from(e.user), e.deviceClass, "CRM"))
        throw UserError(std::string(shell::kRestrictedText));
    return e;
}

// `page` counts from 0. Matching, counting and reading the rows happen in one read, so the total
// and the rows agree.
Json CustomerDirectory::list(const std::string& text, std::size_t page) {
    const shell::Session e = allowed();
    const std::string folded = core::search_fold(core::trim(text));
    // Names alone can tie; the id settles the order, so two customers of the same name keep their
    // places and neither is repeated or lost between pages.
    struct Found {
        std::string key, id;
        bool operator<(const Found& o) const { return key != o.key ? key < o.key : id < o.id; }
    };
    const auto now = clock_();
    return db_.read({"customers", "sales", "customerPayments", "tenants"}, [&](store::Transaction& tx) {
        // Per keystroke over the whole store: the indexed fields only, and of the matches only
        // as many as the page asked for are kept in order (a heap of the smallest names); the
        // records of the page are read after.
        std::size_t total = 0;
        // All the pages up to the one asked for must be kept to know where it starts: page 1 keeps
        // the 50 smallest names and shows positions 25 to 49.
        const std::size_t wanted = (page + 1) * kCustomersPage;
        std::vector<Found> kept;  // a max-heap of at most `wanted`
        std::string name;
        // Documents and mobiles are digits: only a search of digits looks at them.
        const bool digits =
            !folded.empty() && std::all_of(folded.begin(), folded.end(), [](char c) { return c >= '0' && c <= '9'; });
        // The values in `v` come in the order of the field list: 0 the name, 1 the document, 2 the
        // phone.
        tx.each_fields(
            "customers", store::Query::where("tenantId").equals(e.tenantId), {"name", "documentNumber", "phone"},
            [&](std::string_view id, const std::vector<std::string_view>& v) {
                // The folded name goes into one string reused for every customer, which spares an
                // allocation per record.
                core::search_fold_into(name, v[0]);
                // An empty search is found at position 0 of any name, so it lists everyone without
                // a case of its own.
                if (name.find(folded) == std::string::npos &&
                    !(digits &&
                      (v[1].find(folded) != std::string_view::npos || v[2].find(folded) != std::string_view::npos)))
                    return true;
                // Counted before the heap decides, since matches that are not kept still count
                // towards the total and the number of pages.
                ++total;
                if (kept.size() < wanted) {
                    kept.push_back({name, std::string(id)});
                    std::push_heap(kept.begin(), kept.end());
                } else if (name < kept.front().key || (name == kept.front().key && id < kept.front().id)) {
                    // The front is the largest name kept. pop_heap moves it to the back, the
                    // smaller newcomer overwrites it there, and push_heap restores the heap for
                    // the next comparison.
                    std::pop_heap(kept.begin(), kept.end());
                    kept.back() = {name, std::string(id)};
                    std::push_heap(kept.begin(), kept.end());
                }
                return true;
            });
        // Turns the heap into ascending order; it works only while the pushes and pops above have
        // kept `kept` a heap.
        std::sort_heap(kept.begin(), kept.end());
        // Rounded up: 51 matches give (51 + 24) / 25 = 3 pages. No matches still give one page,
        // which keeps `pages - 1` from wrapping below zero.
        const std::size_t pages = std::max<std::size_t>(1, (total + kCustomersPage - 1) / kCustomersPage);
        const std::size_t at = std::min(page, pages - 1);
        // With 30 matches, page 7 is asked for again as page 1.
        if (at < page) return list(text, at);  // past the end: the last page
        const auto tenant = tx.get("tenants", e.tenantId);
        const int overdue = overdueDaysSetting(tenant ? *tenant : Json::object());
        Json rows = Json::array();
        // Only the page's customers have their ledger and last purchase read.
        for (std::size_t i = at * kCustomersPage; i < kept.size(); ++i) {
            const auto record = tx.get("customers", kept[i].id);
            if (!record) continue;
            const Json& c = *record;
            const CreditLedger l = ledgerOf(tx, c);
            std::string last;
            // The query goes by customer alone, so the store is checked on each sale. ISO stamps
            // of one format sort as text by time, so the greatest text is the latest. Cancelled
            // sales count too.
            tx.each("sales", store::Query::where("customerId").equals(text_of(c, "id")), [&](Json&& s) {
                if (text_of(s, "tenantId") == e.tenantId && text_of(s, "createdAt") > last)
                    last = text_of(s, "createdAt");
                return true;
            });
            rows.push_back({{"id", text_of(c, "id")},
                            {"name", text_of(c, "name")},
                            {"document", text_of(c, "documentNumber").empty() ? std::string("Sin documento")
                                                                              : text_of(c, "documentNumber")},
                            {"phone", text_of(c, "phone")},
                            {"balance", money::formatSoles(l.balance)},
                            {"status", statusLabel(creditStatus(l, overdue, now))},
                            {"lastPurchase", last.empty() ? std::string("Sin compras") : day_shown(last)}});
        }
        return Json{{"rows", rows},
                    {"total", total},
                    {"page", at},
                    {"pages", pages},
                    {"empty", total == 0 ? Json(folded.empty() ? "Aún no hay clientes."
                                                               : "Ningún cliente coincide con \"" +
                                                                     std::string(core::trim(text)) + "\".")
                                         : Json(nullptr)}};
    });
}

// An empty id gives the blank form of a new customer; otherwise each field comes back as text,
// empty when the record lacks it.
Json CustomerDirectory::form(const std::string& id) {
    const shell::Session e = allowed();
    if (id.empty())
        return {{"id", ""},    {"name", ""},    {"documentNumber", ""}, {"phone", ""},
                {"email", ""}, {"address", ""}, {"notes", ""},          {"creditLimit", "0.00"}};
    const auto c = db_.read({"customers"}, [&](store::Transaction& tx) { return tx.get("customers", id); });
    if (!c) throw UserError(kNoCustomer);
    // The id comes from the caller, so a record that exists may still belong to another store.
    if (text_of(*c, "tenantId") != e.tenantId) throw UserError(kOtherStoresCustomer);
    return {{"id", id},
            {"name", text_of(*c, "name")},
            {"documentNumber", text_of(*c, "documentNumber")},
            {"phone", text_of(*c, "phone")},
            {"email", text_of(*c, "email")},
            {"address", text_of(*c, "address")},
            {"notes", text_of(*c, "notes")},
            {"creditLimit", money::centsToText(cents_of(*c, "creditLimit"))}};
}

// An id in the form means an edit, and that customer must exist in this store; without one a new
// id is made.
Json CustomerDirectory::save(const Json& f) {
    const shell::Session e = allowed();
    const std::string id = text_of(f, "id");
    const std::string now = core::iso_utc(clock_());
    std::optional<Json> existing;
    if (!id.empty()) {
        existing = db_.read({"customers"}, [&](store::Transaction& tx) { return tx.get("customers", id); });
        if (!existing) throw UserError(kNoCustomer);
        if (text_of(*existing, "tenantId") != e.tenantId) throw UserError(kOtherStoresCustomer);
    }
    const Json customer = customer_from_form(f, e.tenantId, existing, id.empty() ? core::new_uuid() : id, now);
    // One customer per document in a store: a second one would split their debt in two.
    if (const std::string doc = text_of(customer, "documentNumber"); !doc.empty()) {
        // The customer being saved is left out by its id, so keeping one's own document is no
        // clash. Returning false ends the search at the first other holder, whose name goes into
        // the refusal.
        const auto other = db_.read({"customers"}, [&](store::Transaction& tx) {
            std::optional<Json> same;
            tx.each("customers", store::Query::where("documentNumber").equals(doc), [&](Json&& c) {
                if (text_of(c, "tenantId") == e.tenantId && text_of(c, "id") != text_of(customer, "id")) same = c;
                return !same;
            });
            return same;
        });
        if (other)
            throw UserError("Ya hay un cliente con ese documento en la tienda: " + text_of(*other, "name") + ".");
    }
    accounts_.saveCustomer(customer);
    return {{"id", text_of(customer, "id")},
            {"message", (existing ? "Cliente actualizado: " : "Cliente registrado: ") + text_of(customer, "name")}};
}

Json CustomerDirectory::detail(const std::string& id) {
    const shell::Session e = allowed();
    const CustomerLedger c = accounts_.ledger(e.tenantId, id);
    Json sales = Json::array(), payments = Json::array();
    db_.read({"sales", "customerPayments"}, [&](store::Transaction& tx) {
        tx.each("sales", store::Query::where("customerId").equals(id), [&](Json&& s) {
            if (text_of(s, "tenantId") != e.tenantId) return true;
            // A method without a ticket label is shown by its stored code, so the column is not
            // left blank.
            const std::string method = documents::ticketPaymentLabel(text_of(s, "paymentMethod"));
            sales.push_back({{"at", text_of(s, "createdAt")},
                             {"date", day_shown(text_of(s, "createdAt"))},
                             {"document", sale_label(s)},
                             {"method", method.empty() ? text_of(s, "paymentMethod") : method},
                             {"total", money::formatSoles(cents_of(s, "totalAmount"))},
                             {"cancelled", text_of(s, "status") == "CANCELLED"}});
            return true;
        });
        tx.each("customerPayments", store::Query::where("customerId").equals(id), [&](Json&& p) {
            if (text_of(p, "tenantId") != e.tenantId) return true;
            const std::string method = documents::ticketPaymentLabel(text_of(p, "paymentMethod"));
            payments.push_back({{"at", text_of(p, "createdAt")},
                                {"date", day_shown(text_of(p, "createdAt"))},
                                {"method", method.empty() ? text_of(p, "paymentMethod") : method},
                                {"amount", money::formatSoles(cents_of(p, "amount"))}});
            return true;
        });
    });
    // Sorting comes before the cut, or the 50 kept would be whichever the store gave first. Sales
    // and payments are cut separately, and entries of the same instant keep their order.
    const auto newest = [](Json& list) {
        std::stable_sort(list.begin(), list.end(),
                         [](const Json& a, const Json& b) { return text_of(a, "at") > text_of(b, "at"); });
        if (list.size() > 50) list.erase(list.begin() + 50, list.end());
    };
    newest(sales);
    newest(payments);
    return {{"id", id},
            {"name", text_of(c.customer, "name")},
            {"document", text_of(c.customer, "documentNumber")},
            {"phone", text_of(c.customer, "phone")},
            {"limit", money::formatSoles(cents_of(c.customer, "creditLimit"))},
            {"balance", money::formatSoles(c.ledger.balance)},
            {"sales", sales},
            {"payments", payments}};
}

// The handlers hold `this`, so the directory must outlive the table's use of them.
void CustomerDirectory::register_commands(core::CommandTable& table) {
    using core::ArgType;
    using core::Runs;
    table.add("customers.list", {{"text", ArgType::Text, false}, {"page", ArgType::Number, false}}, Runs::OnLoop,
              [this](const Json& a) {
                  // The page arrives as a double. A missing or negative one becomes 0 before the
                  // cast, because converting a negative double to an unsigned type is undefined;
                  // 2.9 is cut to 2.
                  const double page = a.value("page", 0.0);
                  return list(a.value("text", ""), page > 0 ? static_cast<std::size_t>(page) : 0);
              });
    table.add("customers.form", {{"id", ArgType::Text, false}}, Runs::OnLoop,
              [this](const Json& a) { return form(a.value("id", "")); });
    table.add("customers.save", {{"form", ArgType::Object}}, Runs::OnLoop,
              [this](const Json& a) { return save(a["form"]); });
    table.add("customers.detail", {{"id", ArgType::Text}}, Runs::OnLoop,
              [this](const Json& a) { return detail(a["id"]); });
}

}  // namespace tiquel::credit
