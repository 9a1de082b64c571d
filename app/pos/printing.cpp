/*
 * Prepares receipts, test pages and drawer pulses for the printer chosen by the current store, and
 * sends bytes to it with retries. Building and sending are separate steps: the job methods return
 * the printer and its bytes as JSON, and print.send later passes such bytes to PrintQueue. The
 * queue works on one job at a time and reports the outcome through a callback. How an attempt runs
 * and how a delay passes are supplied as functions, either on workers and the event loop or
 * inline.
 */
#include "pos/printing.hpp"

#include <memory>
#include <thread>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/event_loop.hpp"
#include "core/fields.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "documents/escpos.hpp"
#include "documents/receipt.hpp"
#include "pos/receipt_window.hpp"
#include "store/database.hpp"
#include "store/settings.hpp"

namespace tiquel::pos {

using core::flag_of;
using core::number_of;
using core::text_of;

// Only an object with a printerId is accepted. Other fields fall back instead of failing: a paper
// of 72 becomes 80, an unknown brand becomes generic, and an unknown code page becomes cp850. A
// missing name takes the id.
std::optional<PrinterSettings> printerSettingsFrom(const std::string& text) {
    const Json j = Json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    PrinterSettings s;
    s.printerId = text_of(j, "printerId");
    if (s.printerId.empty()) return std::nullopt;
    s.printerName = text_of(j, "printerName").empty() ? s.printerId : text_of(j, "printerName");
    const std::string brand = text_of(j, "brand");
    s.brand = brand == "epson" || brand == "bixolon" || brand == "xprinter" ? brand : "generic";
    s.paper = number_of(j, "paper") == 58 ? 58 : 80;
    const std::string page = text_of(j, "codepage");
    s.codepage = page == "cp437" || page == "cp858" ? page : "cp850";
    s.openDrawer = flag_of(j, "openDrawer");
    return s;
}

// Uses the field names printerSettingsFrom reads, so saved settings load back unchanged.
Json printerSettingsJson(const PrinterSettings& s) {
    return {{"printerId", s.printerId}, {"printerName", s.printerName}, {"brand", s.brand},
            {"paper", s.paper},         {"codepage", s.codepage},       {"openDrawer", s.openDrawer}};
}

std::string printerSettingsKey(const std::string& tenantId) { return "tiquel.directPrinter." + tenantId; }

// The job in progress stays at the front of the queue, so a size of 1 after the push means nothing
// was running. Otherwise the job waits until try_front reaches it.
void PrintQueue::submit(std::function<void()> attempt, std::function<void(PrintResult)> done) {
    jobs_.push_back(Job{std::move(attempt), std::move(done)});
    if (jobs_.size() == 1) try_front();
}

void PrintQueue::try_front() {
    Job& job = jobs_.front();
    ++job.result.attempts;
    // The attempt stays in the job, not moved out, because a retry runs it again.
    send_(job.attempt, [this](std::optional<std::string> error) {
        Job& current = jobs_.front();
        if (!error) {
            current.result.status = "printed";
            // Drops the error of an earlier failed try, so a job that printed on its second
            // attempt reports none.
            current.result.error.clear();
        } else {
            current.result.error = std::move(*error);
            const auto tries = static_cast<std::size_t>(current.result.attempts);
            // The first failure waits delays_[0], the second delays_[1], and so on: two delays
            // allow three attempts. The job keeps its place meanwhile, so later jobs wait and the
            // order holds.
            if (tries <= delays_.size()) return after_(delays_[tries - 1], [this] { try_front(); });
        }
        // The job leaves the queue before its callback runs, because the callback may submit
        // another and must not find the finished one at the front.
        Job finished = std::move(current);
        jobs_.pop_front();
        const bool more = !jobs_.empty();  // a job `done` adds to an empty queue starts itself
        finished.done(finished.result);
        if (more) try_front();
    });
}

namespace {
// One attempt: nothing when it printed, else why not.
std::optional<std::string> attempted(const std::function<void()>& attempt) {
    try {
        attempt();
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}
}  // namespace

// The worker writes the shared error and the loop reads it afterwards, so the queue's state is
// touched only from the loop. Both the pool and the loop are held by reference and must outlive
// the returned function.
PrintQueue::Send sendOnWorkers(core::WorkerPool& workers, core::EventLoop& loop) {
    return [&workers, &loop](std::function<void()> attempt, std::function<void(std::optional<std::string>)> then) {
        auto error = std::make_shared<std::optional<std::string>>();
        core::work_then(
            workers, loop, [attempt = std::move(attempt), error] { *error = attempted(attempt); },
            [then = std::move(then), error] { then(std::move(*error)); });
    };
}

PrintQueue::After afterOnLoop(core::EventLoop& loop) {
    return [&loop](std::chrono::milliseconds delay, std::function<void()> task) {
        loop.post_after(delay, std::move(task));
    };
}

// Calls back before returning. Combined with afterInline, submit on an idle queue returns only
// after the job's callback has run.
PrintQueue::Send sendInline() {
    return [](std::function<void()> attempt, std::function<void(std::optional<std::string>)> then) {
        then(attempted(attempt));
    };
}

// Blocks the calling thread for the whole delay.
PrintQueue::After afterInline() {
    return [](std::chrono::milliseconds delay, std::function<void()> task) {
        std::this_thread::sleep_for(delay);
        task();
    };
}

// Reads the settings on each call, so a change of store or printer takes effect at the next job.
// Empty means that direct printing is unavailable or that no usable printer is saved.
std::optional<PrinterSettings> Printing::current() {
    if (!direct()) return std::nullopt;
    const auto text = settings_.get(printerSettingsKey(tenant_()));
    return text ? printerSettingsFrom(*text) : std::nullopt;
}

Json Printing::status() {
    const auto s = current();
    return {{"direct", direct()}, {"settings", s ? printerSettingsJson(*s) : Json(nullptr)}};
}

Json Printing::saveSettings(const Json& given) {
    const std::string key = printerSettingsKey(tenant_());
    // Goes through the same parser as loading, so fallbacks are applied before storing. Anything
    // without a printerId counts as no choice and removes the saved printer.
    const auto s = given.is_object() ? printerSettingsFrom(given.dump()) : std::nullopt;
    if (s) {
        // Saved only what printing would accept: the same target rule, a name that fits a screen.
        if (access_.check) access_.check(s->printerId);
        if (core::utf8_length(s->printerName) > 80)
            throw UserError("El nombre de la impresora es demasiado largo (hasta 80 caracteres).");
        settings_.set(key, printerSettingsJson(*s).dump());
    } else {
        settings_.remove(key);
    }
    return status();
}

// Returns null when there is nothing to print: no printer is set, or the sale was already printed
// automatically. The printer is checked first, so a request made without one does not use up the
// sale's automatic print. Manual requests neither consult nor mark that record.
Json Printing::receiptJob(const std::string& saleId, bool automatic) {
    const auto s = current();
    if (!s) return nullptr;
    if (automatic && !auto_printed_.insert(saleId).second) return nullptr;  // once per sale
    const ReceiptSale r = readReceiptSale(db_, saleId, tenant_());
    const Json& sale = r.sale;
    const Json& store = r.store;
    // Only the first print of a cash sale opens the drawer; a reprint never does.
    const bool drawer = automatic && s->openDrawer && documents::shouldOpenDrawer(sale);
    const auto bytes = documents::encodeReceipt(documents::saleReceiptBlocks(sale, store),
                                                {s->brand, s->paper, s->codepage, drawer, true});
    return {{"printerId", s->printerId}, {"printerName", s->printerName}, {"data", bytes}, {"openDrawer", drawer}};
}

// The drawer option is false here, so a test page does not open it.
Json Printing::testJob() {
    const auto s = current();
    if (!s) throw UserError("Elija una impresora primero.");
    const auto& profile = documents::printerProfile(s->brand);
    const auto bytes = documents::encodeReceipt(documents::testPageBlocks(s->printerName, profile),
                                                {s->brand, s->paper, s->codepage, false, true});
    return {{"printerId", s->printerId}, {"printerName", s->printerName}, {"data", bytes}};
}

// Ignores the openDrawer setting, which governs receipts only.
Json Printing::drawerJob() {
    const auto s = current();
    if (!s) throw UserError("Elija una impresora primero.");
    return {{"printerId", s->printerId},
            {"printerName", s->printerName},
            {"data", documents::drawerPulse(documents::printerProfile(s->brand))}};
}

void Printing::send(const std::string& printerId, std::vector<std::uint8_t> bytes, std::function<void(Json)> done) {
    // Answers at once in the same shape as a queued result, with 0 attempts, so the caller needs
    // no separate path.
    if (!direct()) return done({{"status", "failed"}, {"attempts", 0}, {"error", "Impresion directa no disponible"}});
    // The job owns its copies of the send function, printer id and bytes, since it may wait behind
    // others and be retried after this call returns.
    queue_.submit([send = access_.send, printerId, bytes = std::move(bytes)] { send(printerId, bytes); },
                  [done = std::move(done)](const PrintResult& r) {
                      Json out = {{"status", r.status}, {"attempts", r.attempts}};
                      if (r.status == "failed") out["error"] = r.error;
                      done(std::move(out));
                  });
}

// The handlers capture this object, so it must outlive the table.
void Printing::register_commands(core::CommandTable& table) {
    using core::ArgType;
    using core::Runs;
    table.add("print.status", {}, Runs::OnLoop, [this](const Json&) { return status(); });
    // Leaving out the settings argument passes null, which forgets the saved printer.
    table.add("print.saveSettings", {{"settings", ArgType::Any, false}}, Runs::OnLoop,
              [this](const Json& a) { return saveSettings(a.value("settings", Json())); });
    table.add("print.printers", {}, Runs::OnWorker, [this](const Json&) -> Json {
        if (!access_.list) return Json::array();
        return access_.list();
    });
    // Without the automatic argument the request counts as a reprint, so the drawer stays closed.
    table.add("print.receiptJob", {{"saleId", ArgType::Text}, {"automatic", ArgType::Boolean, false}}, Runs::OnLoop,
              [this](const Json& a) { return receiptJob(a["saleId"], a.value("automatic", false)); });
    table.add("print.testJob", {}, Runs::OnLoop, [this](const Json&) { return testJob(); });
    table.add("print.drawerJob", {}, Runs::OnLoop, [this](const Json&) { return drawerJob(); });
    // Registered as asynchronous because the answer comes only when the queue finishes the job,
    // possibly after several retries.
    table.add_async("print.send", {{"printerId", ArgType::Text}, {"data", ArgType::Bytes}},
                    [this](const Json& a, core::CommandTable::Done done) {
                        send(a["printerId"], a["data"].get<std::vector<std::uint8_t>>(), std::move(done));
                    });
}

}  // namespace tiquel::pos
