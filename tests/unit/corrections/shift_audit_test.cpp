/*
 * Checks the sales list a cashier goes through for one shift: which stored sales belong to it,
 * which of them a filter and a search keep, and how each is worded as a row. Sales are JSON
 * objects built by sale(), then either judged directly by auditMatches and auditRow or stored in a
 * temporary database and read back through auditSales. The last test adds AuditList, which gets
 * the transaction, the shift and the database's generation at each call and hands its entries to
 * auditPage to be filtered and cut to a limit.
 */
#include "corrections/shift_audit.hpp"

#include <gtest/gtest.h>

#include "store/database.hpp"
#include "store_fixture.hpp"

using namespace tiquel;
using namespace tiquel::corrections;
using store::Transaction;

namespace {

// Builds a completed sale of 14.60 from two charged lines, 1.50 + 13.10, and a combo component
// that carries comboParentId and no subtotal. Keys in extra replace the defaults whole, so a test
// names only what differs; a null value stays in the sale as null, which is how a sale without a
// shift is made.
Json sale(const std::string& id, const std::string& method, Json payments, Json extra = Json::object()) {
    Json s = {{"id", id},
              {"tenantId", "t1"},
              {"shiftId", "sh1"},
              {"cashierId", "u1"},
              {"documentType", "BOLETA"},
              {"series", "B001"},
              {"correlative", 12},
              {"status", "COMPLETED"},
              {"paymentMethod", method},
              {"payments", std::move(payments)},
              {"totalAmount", 14.6},
              {"createdAt", "2027-01-02T15:04:00.000Z"},
              {"items",
               {{{"productId", "pan"}, {"productName", "Pan Francés"}, {"quantity", 3}, {"subtotal", 1.5}},
                {{"productId", "V"}, {"productName", "Combo Desayuno"}, {"quantity", 1}, {"subtotal", 13.1}},
                {{"productId", "A"},
                 {
                     "productName",
                     "Café",
                 },
                 {"quantity", 1},
                 {"comboParentId", "V"}}}}};
    s.update(extra);
    return s;
}

TEST(ShiftAudit, FiltersAndSearchFindTheSalesACashierLooksFor) {
    const Json cash = sale("s1", "CASH", {{{"method", "CASH"}, {"amount", 20}}});
    const Json mixed =
        sale("s2", "MIXED", {{{"method", "CASH"}, {"amount", 10}}, {{"method", "YAPE"}, {"amount", 4.6}}},
             {{"customerName", "Doña Marta Quispe"}, {"customerDocumentNumber", "45678912"}});
    // Two payments by the same method still count as mixed, although paymentMethod says YAPE.
    const Json twoParts =
        sale("s3", "YAPE", {{{"method", "YAPE"}, {"amount", 10}}, {{"method", "YAPE"}, {"amount", 4.6}}});
    // The rows hold references to the sales above, so those must outlive the table. Search ignores
    // case and accents (DONA finds Doña), accepts part of a document number, and reads the receipt
    // as series plus six digits: B001 and 12 give b001-000012. It also finds the combo component
    // Café.
    const struct {
        const Json& sale;
        const char *filter, *search;
        bool matches;
    } cases[] = {
        {cash, "ALL", "", true},       {cash, "CASH", "", true},           {cash, "YAPE", "", false},
        {mixed, "MIXED", "", true},    {mixed, "CASH", "", false},         {twoParts, "MIXED", "", true},
        {twoParts, "YAPE", "", false}, {cash, "ALL", "b001-000012", true}, {mixed, "ALL", "marta", true},
        {mixed, "ALL", "DONA", true},  {mixed, "ALL", "45678", true},      {cash, "ALL", "pan frances", true},
        {cash, "ALL", "café", true},   {cash, "ALL", "queso", false},      {cash, "CASH", "  ", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(auditMatches(c.sale, c.filter, c.search), c.matches)
            << c.sale["id"] << " " << c.filter << " '" << c.search << "'";
}

TEST(ShiftAudit, ARowAsTheScreenShowsIt) {
    // With no customerName the row falls back to the general customer, and its total is
    // totalAmount, 14.60, not the 20 handed over. 15:04 UTC less five hours is 10:04. The two
    // charged lines are listed; the component with comboParentId is not.
    const Json row = auditRow(sale("s1", "CASH", {{{"method", "CASH"}, {"amount", 20}}}));
    EXPECT_EQ(row["document"], "Boleta");
    EXPECT_EQ(row["number"], "B001-000012");
    EXPECT_EQ(row["time"], "10:04");  // Lima
    EXPECT_EQ(row["customer"], "Público General");
    EXPECT_EQ(row["items"], "3x Pan Francés · 1x Combo Desayuno");
    EXPECT_EQ(row["method"], "Efectivo");
    EXPECT_EQ(row["total"], "S/ 14.60");
    EXPECT_EQ(row["cancelled"], false);
    // The two methods in payments win over paymentMethod, which says YAPE.
    EXPECT_EQ(auditRow(sale("s2", "YAPE",
                            {{{"method", "CASH"}, {"amount", 1}}, {{"method", "YAPE"}, {"amount", 1}}}))["method"],
              "Mixto");
}

TEST(ShiftAudit, TheShiftsSalesAndTheCashiersSinceItOpenedNewestFirst) {
    test::TempStore s;
    // The opening at 13:00 UTC is the bound for sales that carry no shift id: b at 15:00 is in, c
    // at 12:00 is out.
    const Json shift = {
        {"id", "sh1"}, {"tenantId", "t1"}, {"cashierId", "u1"}, {"openedAt", "2027-01-02T13:00:00.000Z"}};
    s.db->write({"sales"}, [](Transaction& tx) {
        tx.put("sales", sale("a", "CASH", Json::array(), {{"createdAt", "2027-01-02T14:00:00.000Z"}}));
        // The same cashier's sale recorded without the shift (another screen), after the opening.
        tx.put("sales",
               sale("b", "CASH", Json::array(), {{"shiftId", nullptr}, {"createdAt", "2027-01-02T15:00:00.000Z"}}));
        // Before the opening, another store's, another cashier's without the shift: not this shift's.
        tx.put("sales",
               sale("c", "CASH", Json::array(), {{"shiftId", nullptr}, {"createdAt", "2027-01-02T12:00:00.000Z"}}));
        // This sale carries the shift's own id and cashier, so its tenant alone keeps it out.
        tx.put("sales",
               sale("d", "CASH", Json::array(), {{"tenantId", "t2"}, {"createdAt", "2027-01-02T16:00:00.000Z"}}));
        tx.put("sales", sale("e", "CASH", Json::array(),
                             {{"shiftId", nullptr}, {"cashierId", "u2"}, {"createdAt", "2027-01-02T16:30:00.000Z"}}));
    });
    const auto found = s.db->read({"sales", "saleItems"}, [&](Transaction& tx) { return auditSales(tx, shift); });
    std::vector<std::string> ids;
    for (const auto& f : found) ids.push_back(f["id"]);
    // The order is part of the check: b at 15:00 comes before a at 14:00.
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "a"}));
}

// The list kept between keystrokes must never show a store older than the one on disk: a sale
// recorded or cancelled after the screen opened is there at the next keystroke.
TEST(ShiftAudit, TheKeptListFollowsEveryWriteAndPagesItsRows) {
    test::TempStore s;
    const Json shift = {
        {"id", "sh1"}, {"tenantId", "t1"}, {"cashierId", "u1"}, {"openedAt", "2027-01-02T13:00:00.000Z"}};
    // Sales s0 to s4 get numbers 1 to 5, one minute apart. Even indexes are cash, so three are
    // CASH and two YAPE.
    s.db->write({"sales"}, [](Transaction& tx) {
        for (int i = 0; i < 5; ++i)
            tx.put("sales",
                   sale("s" + std::to_string(i), i % 2 ? "YAPE" : "CASH", Json::array(),
                        {{"correlative", i + 1}, {"createdAt", "2027-01-02T14:0" + std::to_string(i) + ":00.000Z"}}));
    });
    // One list serves every call below, so a page asked for after a write is tested against
    // whatever was kept before it.
    AuditList list;
    const auto page = [&](const std::string& filter, const std::string& search, std::size_t limit) {
        return s.db->read({"sales", "saleItems"}, [&](Transaction& tx) {
            return auditPage(list.entries(tx, shift, s.db->generation()), filter, search, limit);
        });
    };
    // matched counts what passed the filter and the search before the limit cuts the rows: 5
    // matched, 2 returned.
    Json first = page("ALL", "", 2);
    EXPECT_EQ(first["matched"], 5);
    ASSERT_EQ(first["rows"].size(), 2u);
    EXPECT_EQ(first["rows"][0]["number"], "B001-000005");  // newest first
    EXPECT_EQ(page("CASH", "", 100)["matched"], 3);
    EXPECT_EQ(page("ALL", "b001-000002", 100)["rows"][0]["id"], "s1");

    // One write changes a known sale and adds another, so a stale row and a missing row would both
    // show. The count becomes 5 + 1 = 6, because a cancelled sale stays in the list.
    s.db->write({"sales"}, [](Transaction& tx) {
        Json cancelled = *tx.get("sales", "s1");
        cancelled["status"] = "CANCELLED";
        tx.put("sales", cancelled);
        tx.put("sales",
               sale("new", "YAPE", Json::array(),
                    {{"correlative", 9}, {"customerName", "Rosa"}, {"createdAt", "2027-01-02T15:00:00.000Z"}}));
    });
    EXPECT_EQ(page("ALL", "", 100)["matched"], 6);
    EXPECT_EQ(page("ALL", "rosa", 100)["rows"][0]["id"], "new");
    EXPECT_EQ(page("ALL", "b001-000002", 100)["rows"][0]["cancelled"], true);
    // Another shift's list is its own.
    const Json other = {{"id", "sh2"}, {"tenantId", "t1"}, {"openedAt", "2027-01-02T13:00:00.000Z"}};
    // No write happens between the previous page and this one, so it is the shift, not a new
    // write, that must make the list change.
    const Json none = s.db->read({"sales", "saleItems"}, [&](Transaction& tx) {
        return auditPage(list.entries(tx, other, s.db->generation()), "ALL", "", 100);
    });
    EXPECT_EQ(none["matched"], 0);
}

}  // namespace
