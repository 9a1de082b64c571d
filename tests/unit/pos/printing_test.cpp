/*
 * Follows a receipt from the stored printer settings to the bytes built for it and the queue that
 * sends them. The queue is given two functions, one that runs an attempt and one that waits before
 * the next. One test therefore drives it by hand on a single thread, and another with a real event
 * loop and worker pool. The last test goes through Printing, whose access to printers is replaced
 * by functions that record the bytes and refuse an id, so no device is needed.
 */
#include "pos/printing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include "core/event_loop.hpp"
#include "core/worker_pool.hpp"

#include "store/database.hpp"
#include "store/settings.hpp"
#include "store_fixture.hpp"
#include "test_util.hpp"

using namespace tiquel::pos;
using std::chrono::milliseconds;
using tiquel::store::Transaction;
using tiquel::test::error_of;

// A record without a usable printerId, or text that does not parse, gives no settings at all.
// Other bad values are replaced one by one: brand hp becomes generic, paper 76 becomes 80,
// codepage utf8 becomes cp850 and a drawer flag that is not a boolean becomes false. A missing
// name takes the id.
TEST(Printing, SettingsAreNormalised) {
    struct Case {
        const char* stored;
        const char* expected;  // the normalised record, or "" for none
    } cases[] = {
        {R"({"printerId":"tcp:192.168.1.50:9100"})",
         R"({"brand":"generic","codepage":"cp850","openDrawer":false,"paper":80,"printerId":"tcp:192.168.1.50:9100","printerName":"tcp:192.168.1.50:9100"})"},
        {R"({"printerId":"spool:T","printerName":"Ticketera","brand":"epson","paper":58,"codepage":"cp858","openDrawer":true})",
         R"({"brand":"epson","codepage":"cp858","openDrawer":true,"paper":58,"printerId":"spool:T","printerName":"Ticketera"})"},
        {R"({"printerId":"spool:T","brand":"hp","paper":76,"codepage":"utf8","openDrawer":"si"})",
         R"({"brand":"generic","codepage":"cp850","openDrawer":false,"paper":80,"printerId":"spool:T","printerName":"spool:T"})"},
        {R"({"printerId":""})", ""},
        {R"({"brand":"epson"})", ""},
        {"{roto", ""},
    };
    for (const auto& c : cases) {
        const auto s = printerSettingsFrom(c.stored);
        EXPECT_EQ(s ? printerSettingsJson(*s).dump() : "", c.expected) << c.stored;
    }
}

TEST(Printing, TheQueueRetriesAndRunsOneJobAtATime) {
    // Waits are kept and run when the test says, as the loop's timers would.
    std::vector<std::pair<milliseconds, std::function<void()>>> waits;
    // sendInline makes the attempt on the calling thread, so the first one has already run when
    // submit returns; the log with A1 below relies on this.
    PrintQueue queue(sendInline(),
                     [&](milliseconds d, std::function<void()> task) { waits.emplace_back(d, std::move(task)); });
    // Runs the stored waits until none is left, including those that a task adds while it runs,
    // and returns their delays in order.
    const auto wait_out = [&] {
        std::vector<milliseconds> delays;
        while (!waits.empty()) {
            // The entry is moved out and erased before its task runs, because the task may append
            // to waits and a reference into the vector could then dangle.
            auto [delay, task] = std::move(waits.front());
            waits.erase(waits.begin());
            delays.push_back(delay);
            task();
        }
        return delays;
    };
    std::vector<PrintResult> results;
    const auto keep = [&](PrintResult r) { results.push_back(std::move(r)); };
    int tries = 0;
    queue.submit(
        [&] {
            // Attempts 1 to 3 throw and the fourth succeeds, which uses up the three default waits
            // of 1, 3 and 8 seconds.
            if (++tries < 4) throw tiquel::UserError("La impresora 192.168.1.50:9100 no responde");
        },
        keep);
    EXPECT_EQ(wait_out(), (std::vector<milliseconds>{milliseconds(1000), milliseconds(3000), milliseconds(8000)}));
    // The callback runs once per job with the final outcome, not once per attempt.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, "printed");
    EXPECT_EQ(results[0].attempts, 4);

    // A job that arrives while another is retrying waits for all its attempts.
    std::vector<std::string> log;
    int n = 0;
    queue.submit(
        [&] {
            log.push_back("A" + std::to_string(++n));
            throw tiquel::UserError("Se corto la impresion en 10.0.0.9:9100");
        },
        keep);
    queue.submit([&] { log.push_back("B"); }, keep);
    // The job between two attempts still counts as pending, so A and B make 2.
    EXPECT_EQ(queue.pending(), 2u);
    EXPECT_EQ(log, std::vector<std::string>{"A1"});
    wait_out();
    // B starts only after the fourth and last attempt of A, and the failure of A does not hold it
    // back.
    EXPECT_EQ(log, (std::vector<std::string>{"A1", "A2", "A3", "A4", "B"}));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[1].status, "failed");
    EXPECT_EQ(results[1].attempts, 4);
    EXPECT_EQ(results[1].error, "Se corto la impresion en 10.0.0.9:9100");
    EXPECT_EQ(results[2].status, "printed");
    EXPECT_EQ(queue.pending(), 0u);
}

// A printer switched off with receipts queued holds no worker: every worker of the pool is
// free for synchronisation and logins while the queue waits between attempts on the loop.
TEST(Printing, ARefusingPrinterHoldsNoWorker) {
    tiquel::core::EventLoop loop;
    // The pool has as many workers as there are tasks meeting at the latch below, so one held
    // worker would be enough to stop them.
    tiquel::core::WorkerPool workers(4);
    std::atomic<int> sends{0};
    // The single wait of a minute is longer than the 30 seconds allowed below, so the second
    // attempt should not start during the checks.
    PrintQueue queue(sendOnWorkers(workers, loop), afterOnLoop(loop), {milliseconds(60'000)});
    std::promise<void> first;
    // submit and pending are called on the loop's thread in this test, so the queue is not touched
    // from two threads.
    loop.post([&] {
        for (int i = 0; i < 5; ++i)
            queue.submit(
                [&] {
                    // Setting a promise twice throws, so only the first attempt does it.
                    if (++sends == 1) first.set_value();
                    throw tiquel::UserError("La impresora 192.168.1.50:9100 no responde");
                },
                [](PrintResult) {});
    });
    first.get_future().wait();
    // Four tasks that each wait for all four to have started: only possible with every worker free.
    std::latch together(4);
    std::promise<void> all;
    std::atomic<int> done{0};
    for (int i = 0; i < 4; ++i)
        workers.post([&] {
            together.arrive_and_wait();
            if (++done == 4) all.set_value();
        });
    // The time limit is needed because with a worker held the fourth task would not start and this
    // future would not become ready.
    EXPECT_EQ(all.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    bool stillQueued = false;
    std::promise<void> asked;
    loop.post([&] {
        stillQueued = queue.pending() == 5;
        asked.set_value();
    });
    // Waiting on the promise also makes the write to stillQueued on the loop's thread visible
    // here.
    asked.get_future().wait();
    EXPECT_TRUE(stillQueued);  // the first job waits a minute for its next attempt, on a timer
    // The other four jobs have not been tried: they stand behind the first, which has not used up
    // its attempts.
    EXPECT_EQ(sends, 1);
    loop.stop();
    workers.stop();
}

TEST(Printing, TheDrawerOpensOnlyWithTheFirstPrintOfACashSale) {
    tiquel::test::TempStore store;
    tiquel::store::SettingsStore settings;
    store.db->write({"tenants", "sales"}, [](Transaction& tx) {
        tx.put("tenants", {{"id", "t1"}, {"tradeName", "Bodega"}});
        const Json item = {{"productName", "Pan"}, {"quantity", 1}, {"unitPrice", 1.0}, {"subtotal", 1.0}};
        tx.put("sales", {{"id", "cash"},
                         {"tenantId", "t1"},
                         {"documentType", "NOTA_VENTA"},
                         {"totalAmount", 1.0},
                         {"paymentMethod", "CASH"},
                         {"items", {item}}});
        tx.put("sales", {{"id", "card"},
                         {"tenantId", "t1"},
                         {"documentType", "NOTA_VENTA"},
                         {"totalAmount", 1.0},
                         {"paymentMethod", "CARD"},
                         {"items", {item}}});
        // Half is paid by YAPE and half in cash; one cash part is enough to open the drawer.
        tx.put("sales", {{"id", "mixed"},
                         {"tenantId", "t1"},
                         {"documentType", "NOTA_VENTA"},
                         {"totalAmount", 1.0},
                         {"paymentMethod", "MIXED"},
                         {"payments", {{{"method", "YAPE"}, {"amount", 0.5}}, {{"method", "CASH"}, {"amount", 0.5}}}},
                         {"items", {item}}});
        tx.put("sales", {{"id", "other"}, {"tenantId", "t2"}, {"documentType", "NOTA_VENTA"}, {"totalAmount", 1.0}});
    });
    std::vector<std::vector<std::uint8_t>> sent;
    // The three functions list the printers, send bytes and check an id; the check refuses by
    // throwing.
    PrinterAccess access{[] { return Json::array(); },
                         [&](const std::string&, const std::vector<std::uint8_t>& b) { sent.push_back(b); },
                         [](const std::string& id) {
                             if (id.rfind("tcp:192.168.", 0) != 0) throw tiquel::UserError("Impresora de red invalida");
                         }};
    Printing printing(
        *store.db, settings, [] { return std::string("t1"); }, access);
    // This call does not use up the automatic print of the sale: the same call returns a job once
    // a printer is set.
    EXPECT_EQ(printing.receiptJob("cash", true), nullptr);  // no printer chosen: the system dialog prints
    printing.saveSettings(
        {{"printerId", "tcp:192.168.1.50:9100"}, {"printerName", "Caja"}, {"brand", "epson"}, {"openDrawer", true}});
    // drawerJob consists of these five bytes alone, so a receipt that ends with them opens the
    // drawer after printing.
    const std::vector<std::uint8_t> pulse = {27, 112, 0, 25, 250};
    const auto endsWithPulse = [&](const Json& job) {
        const auto bytes = job["data"].get<std::vector<std::uint8_t>>();
        // The size is tested first because end() - 5 is valid only with at least five bytes;
        // asking for more than five also requires some receipt before the pulse.
        return bytes.size() > 5 && std::equal(pulse.begin(), pulse.end(), bytes.end() - 5);
    };
    const Json first = printing.receiptJob("cash", true);
    EXPECT_TRUE(first["openDrawer"]);
    EXPECT_TRUE(endsWithPulse(first));
    EXPECT_EQ(printing.receiptJob("cash", true), nullptr);           // printed by itself once per sale
    EXPECT_FALSE(printing.receiptJob("cash", false)["openDrawer"]);  // a reprint never opens it
    EXPECT_FALSE(endsWithPulse(printing.receiptJob("cash", false)));
    EXPECT_FALSE(printing.receiptJob("card", true)["openDrawer"]);
    EXPECT_TRUE(printing.receiptJob("mixed", true)["openDrawer"]);
    EXPECT_EQ(error_of([&] { printing.receiptJob("other", false); }), "La venta no pertenece a esta empresa");
    Json answer;
    // The answer is read right after this call, so this Printing has to send and call back before
    // send returns.
    printing.send("tcp:192.168.1.50:9100", first["data"].get<std::vector<std::uint8_t>>(),
                  [&](Json r) { answer = std::move(r); });
    EXPECT_EQ(answer["status"], "printed");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(printing.drawerJob()["data"], Json(pulse));
    // Settings are saved only for a printer the host would print to, with a name that fits.
    EXPECT_EQ(error_of([&] {
                  printing.saveSettings({{"printerId", "tcp:203.0.113.5:9100"}});
              }),
              "Impresora de red invalida");
    EXPECT_EQ(
        error_of([&] {
            // 81 characters is one over the limit; the id itself would be accepted.
            printing.saveSettings({{"printerId", "tcp:192.168.1.51:9100"}, {"printerName", std::string(81, 'x')}});
        }),
        "El nombre de la impresora es demasiado largo (hasta 80 caracteres).");
    // Both refused saves left the earlier settings in place.
    EXPECT_EQ(printing.status()["settings"]["printerId"], "tcp:192.168.1.50:9100");
    // Null removes the chosen printer.
    printing.saveSettings(nullptr);
    EXPECT_EQ(printing.status()["settings"], nullptr);

    // With no access functions, send reports the failure through its callback and does not throw.
    Printing browserOnly(*store.db, settings, [] { return std::string("t1"); }, {});
    browserOnly.send("tcp:192.168.1.50:9100", {1}, [&](Json r) { answer = std::move(r); });
    EXPECT_EQ(answer["error"], "Impresion directa no disponible");
}
