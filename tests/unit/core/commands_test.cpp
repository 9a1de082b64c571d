/*
 * Exercises the path of a command from call to answer: the name is looked up, the arguments are
 * checked against the declared list, and the handler runs on the caller, the loop or a worker
 * while call waits for the outcome. Failures of a call come back as an Outcome with a kind and a
 * Spanish sentence, not as exceptions. A handler answers by returning a value or, when added with
 * add_async, by invoking done later.
 */
#include "core/commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/errors.hpp"
#include "core/event_loop.hpp"
#include "core/worker_pool.hpp"

using tiquel::core::Arg;
using tiquel::core::ArgType;
using tiquel::core::CommandTable;
using tiquel::core::EventLoop;
using tiquel::core::Json;
using tiquel::core::Outcome;
using tiquel::core::Runs;
using tiquel::core::WorkerPool;

namespace {

// Member order matters: table is built from references to loop and workers, so they are
// constructed before it and destroyed after it. runs is atomic because handlers on the loop thread
// may increment it while the test thread reads it.
struct Fixture : ::testing::Test {
    EventLoop loop;
    WorkerPool workers{2};
    CommandTable table{loop, workers};
    std::atomic<int> runs{0};
};

struct ArgCase {
    const char* label;
    std::vector<Arg> declared;
    Json args;
    std::string expected;  // empty: accepted
};

}  // namespace

TEST(CommandArguments, AreCheckedBeforeTheCommandRuns) {
    // Types are not converted: 2 passes as Number, but 1.5 and the text "5" both fail as Integer.
    // Bytes takes integers from 0 to 255, so 256 and -1 lie just outside. A false third field in
    // an Arg makes it optional, which excuses absence and null but not a wrong type.
    const std::vector<ArgCase> cases = {
        {"required text present", {{"url", ArgType::Text}}, {{"url", "x"}}, ""},
        {"missing", {{"url", ArgType::Text}}, Json::object(), "Falta el argumento url del comando cmd"},
        {"null for required", {{"url", ArgType::Text}}, {{"url", nullptr}}, "Falta el argumento url del comando cmd"},
        {"number for text",
         {{"url", ArgType::Text}},
         {{"url", 5}},
         "El argumento url del comando cmd debe ser un texto"},
        {"text for integer",
         {{"n", ArgType::Integer}},
         {{"n", "5"}},
         "El argumento n del comando cmd debe ser un numero entero"},
        {"fraction for integer",
         {{"n", ArgType::Integer}},
         {{"n", 1.5}},
         "El argumento n del comando cmd debe ser un numero entero"},
        {"integer for number", {{"n", ArgType::Number}}, {{"n", 2}}, ""},
        {"string for boolean",
         {{"b", ArgType::Boolean}},
         {{"b", "true"}},
         "El argumento b del comando cmd debe ser verdadero o falso"},
        {"array for object",
         {{"o", ArgType::Object}},
         {{"o", Json::array()}},
         "El argumento o del comando cmd debe ser un objeto"},
        {"bytes ok", {{"data", ArgType::Bytes}}, {{"data", {0, 27, 255}}}, ""},
        {"byte too large",
         {{"data", ArgType::Bytes}},
         {{"data", {0, 256}}},
         "El argumento data del comando cmd debe ser una lista de bytes (enteros de 0 a 255)"},
        {"negative byte",
         {{"data", ArgType::Bytes}},
         {{"data", {-1}}},
         "El argumento data del comando cmd debe ser una lista de bytes (enteros de 0 a 255)"},
        {"byte as text",
         {{"data", ArgType::Bytes}},
         {{"data", {"1"}}},
         "El argumento data del comando cmd debe ser una lista de bytes (enteros de 0 a 255)"},
        {"optional absent", {{"note", ArgType::Text, false}}, Json::object(), ""},
        {"optional null", {{"note", ArgType::Text, false}}, {{"note", nullptr}}, ""},
        {"optional wrong type",
         {{"note", ArgType::Text, false}},
         {{"note", 1}},
         "El argumento note del comando cmd debe ser un texto"},
        {"arguments not an object", {}, Json::array(), "Los argumentos del comando cmd deben ser un objeto"},
        {"extra arguments ignored", {}, {{"other", 1}}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommandTable::check_arguments("cmd", c.declared, c.args), c.expected) << c.label;
    }
}

TEST_F(Fixture, UnknownCommandIsRejectedWithoutEffect) {
    // A registered neighbour lets runs show that an unknown name does not fall through to another
    // handler.
    table.add("known", {}, Runs::OnCaller, [this](const Json&) {
        ++runs;
        return Json(nullptr);
    });
    const Outcome outcome = table.call("unknown", Json::object());
    EXPECT_EQ(outcome.kind, Outcome::Kind::UnknownCommand);
    EXPECT_EQ(outcome.error, "Comando desconocido: unknown");
    EXPECT_EQ(runs, 0);
}

TEST_F(Fixture, BadArgumentsNeverReachTheHandler) {
    table.add("open", {{"url", ArgType::Text}}, Runs::OnLoop, [this](const Json&) {
        ++runs;
        return Json(nullptr);
    });
    const Outcome outcome = table.call("open", {{"url", 1}});
    EXPECT_EQ(outcome.kind, Outcome::Kind::BadArguments);
    EXPECT_EQ(runs, 0);
}

TEST_F(Fixture, AnOptionalArgumentSentAsNullReachesTheHandlerAsAbsent) {
    table.add("find", {{"text", ArgType::Text, false}, {"extra", ArgType::Any, false}}, Runs::OnLoop,
              [](const Json& a) { return Json(a.value("text", "nada") + (a.contains("extra") ? "+extra" : "")); });
    // value() falls back to "nada" only when the key is absent; a null left in place would make it
    // throw. The null therefore has to be removed before the handler sees it.
    EXPECT_EQ(table.call("find", {{"text", nullptr}}).value, "nada");
    EXPECT_EQ(table.call("find", {{"text", "pan"}}).value, "pan");
    EXPECT_EQ(table.call("find", {{"text", nullptr}, {"extra", nullptr}}).value, "nada+extra");  // Any keeps null
}

TEST_F(Fixture, ALaterAnswerComesOnceAndAUserErrorIsTheAnswer) {
    // The answer is given by a timer on the loop, as a print waiting between attempts is.
    table.add_async("later", {{"ms", ArgType::Integer}}, [this](const Json& a, CommandTable::Done done) {
        ASSERT_TRUE(loop.on_loop_thread());
        // The handler returns before the timer fires, so the callback holds its own copy of done,
        // and ms is read from the arguments while they are still at hand.
        loop.post_after(std::chrono::milliseconds(a["ms"].get<int>()), [done] {
            done("listo");
            done("otra vez");  // a second answer is dropped
        });
    });
    // A UserError thrown before done is invoked counts as the answer, so call returns instead of
    // waiting.
    table.add_async("refuses", {},
                    [](const Json&, CommandTable::Done) { throw tiquel::UserError("Elija una impresora"); });
    EXPECT_EQ(table.call("later", {{"ms", 20}}).value, "listo");
    const Outcome refused = table.call("refuses", Json::object());
    EXPECT_EQ(refused.kind, Outcome::Kind::Failed);
    EXPECT_EQ(refused.error, "Elija una impresora");
    EXPECT_EQ(table.call("later", {{"ms", "x"}}).kind, Outcome::Kind::BadArguments);
}

TEST_F(Fixture, EachCommandRunsOnItsThread) {
    const auto caller = std::this_thread::get_id();
    table.add("here", {}, Runs::OnCaller, [&](const Json&) { return Json(std::this_thread::get_id() == caller); });
    table.add("loop", {}, Runs::OnLoop, [&](const Json&) { return Json(loop.on_loop_thread()); });
    // Being off both known threads is the evidence for a worker, as the ids of the pool's threads
    // are not known here.
    table.add("worker", {}, Runs::OnWorker,
              [&](const Json&) { return Json(std::this_thread::get_id() != caller && !loop.on_loop_thread()); });
    for (const char* name : {"here", "loop", "worker"}) {
        const Outcome outcome = table.call(name, Json::object());
        ASSERT_TRUE(outcome.ok()) << name;
        EXPECT_EQ(outcome.value, Json(true)) << name;
    }
}

TEST_F(Fixture, ErrorsKeepTheUsersSentenceAndHideFaults) {
    // The body only throws, so the return type is spelled out; it would otherwise be deduced as
    // void.
    table.add("refuses", {}, Runs::OnLoop, [](const Json&) -> Json { throw tiquel::UserError("Enlace no permitido"); });
    // An exception that is not a UserError becomes Internal with a fixed sentence, so its path and
    // database text do not reach the caller.
    table.add("breaks", {}, Runs::OnLoop,
              [](const Json&) -> Json { throw std::runtime_error("SQLITE_CORRUPT en /ruta/secreta"); });
    const Outcome refused = table.call("refuses", Json::object());
    EXPECT_EQ(refused.kind, Outcome::Kind::Failed);
    EXPECT_EQ(refused.error, "Enlace no permitido");
    const Outcome broken = table.call("breaks", Json::object());
    EXPECT_EQ(broken.kind, Outcome::Kind::Internal);
    EXPECT_EQ(broken.error, "Ocurrio un error inesperado");
}

TEST_F(Fixture, ACommandNameIsRegisteredOnce) {
    table.add("x", {}, Runs::OnCaller, [](const Json&) { return Json(nullptr); });
    EXPECT_THROW(table.add("x", {}, Runs::OnCaller, [](const Json&) { return Json(nullptr); }), std::logic_error);
}

TEST_F(Fixture, AStoppedLoopStillAnswers) {
    table.add("late", {}, Runs::OnLoop, [](const Json&) { return Json(1); });
    // stop comes before call, so the handler cannot run; the caller gets an error sentence instead
    // of waiting for an answer that will not come.
    loop.stop();
    const Outcome outcome = table.call("late", Json::object());
    EXPECT_EQ(outcome.kind, Outcome::Kind::Internal);
    EXPECT_EQ(outcome.error, "Tiquel se esta cerrando");
}
