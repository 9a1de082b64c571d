// A program killed in the middle of writing leaves a database that opens and holds only
// whole transactions.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "process.hpp"
#include "store/database.hpp"

using namespace tiquel::store;

namespace {

// Each transaction writes a sale, its three lines and the count of sales so far. After the
// first commit the writer leaves a mark, so the parent kills it mid-stream, not before it began.
[[noreturn]] void write_forever(const std::filesystem::path& file, const std::filesystem::path& started) {
    Database db(file);
    for (long i = 1;; ++i) {
        if (i == 2) std::ofstream(started) << "ok";
        db.write({"sales", "saleItems", "appMeta"}, [&](Transaction& tx) {
            const std::string sale = "sale-" + std::to_string(i);
            tx.put("sales", {{"id", sale}, {"tenantId", "t1"}, {"totalAmount", 3 * i}});
            for (int k = 0; k < 3; ++k) {
                tx.put("saleItems", {{"id", sale + "-" + std::to_string(k)}, {"saleId", sale}, {"subtotal", i}});
            }
            tx.put("appMeta", {{"key", "sales-written"}, {"value", std::to_string(i)}});
        });
    }
}

}  // namespace

TEST(StoreCrash, KilledWriterLeavesOnlyWholeTransactions) {
    for (int delay_ms : {150, 400, 900}) {
        tiquel::test::TempDir dir;
        const auto file = dir.path() / "Panetro_LocalDB.sqlite";
        { Database create(file); }  // the schema exists before the writer starts
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        const auto started = dir.path() / "started";
        if (child == 0) write_forever(file, started);
        for (int waited = 0; !std::filesystem::exists(started) && waited < 30000; waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        Database db(file);
        db.read({"sales", "saleItems", "appMeta"}, [&](Transaction& tx) {
            const auto meta = tx.get("appMeta", "sales-written");
            const long written = meta ? std::stol((*meta)["value"].get<std::string>()) : 0;
            EXPECT_GT(written, 0) << "el escritor no llego a escribir en " << delay_ms << " ms";
            EXPECT_EQ(tx.count("sales"), static_cast<std::size_t>(written));
            EXPECT_EQ(tx.count("saleItems"), static_cast<std::size_t>(3 * written));
            for (const auto& sale : tx.find("sales")) {
                EXPECT_EQ(tx.count("saleItems", Query::where("saleId").equals(sale["id"])), 3u) << sale["id"];
            }
        });
        Statement check(db.connection().handle(), "PRAGMA integrity_check");
        ASSERT_TRUE(check.step());
        EXPECT_EQ(check.text(0), "ok");
    }
}
