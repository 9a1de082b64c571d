/*
 * Runs named commands: checks a JSON request against the arguments a command declares, runs its
 * handler on the calling thread, a worker or the loop, and hands back an Outcome. `invoke` is the
 * path from lookup through checks to dispatch, and `call` wraps it to wait for the answer.
 * `entries_` has no lock, so registration must be over before other threads invoke, and the table
 * must outlive the tasks it queues, which refer to its entries.
 */
#include "core/commands.hpp"

#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <utility>

#include "core/errors.hpp"
#include "core/event_loop.hpp"
#include "core/log.hpp"
#include "core/worker_pool.hpp"

namespace tiquel::core {
namespace {

const char* type_label(ArgType type) {
    switch (type) {
        case ArgType::Text: return "un texto";
        case ArgType::Integer: return "un numero entero";
        case ArgType::Number: return "un numero";
        case ArgType::Boolean: return "verdadero o falso";
        case ArgType::Object: return "un objeto";
        case ArgType::Array: return "una lista";
        case ArgType::Bytes: return "una lista de bytes (enteros de 0 a 255)";
        case ArgType::Any: return "un valor";
    }
    return "un valor";
}

// `Integer` looks at how the number is stored, so 5 passes and 5.0 does not, while `Number` takes
// both.
bool has_type(const Json& v, ArgType type) {
    switch (type) {
        case ArgType::Text: return v.is_string();
        case ArgType::Integer: return v.is_number_integer();
        case ArgType::Number: return v.is_number();
        case ArgType::Boolean: return v.is_boolean();
        case ArgType::Object: return v.is_object();
        case ArgType::Array: return v.is_array();
        case ArgType::Bytes:
            if (!v.is_array()) return false;
            for (const auto& b : v) {
                if (!b.is_number_integer()) return false;
                // An unsigned value beyond long long turns negative here, so the range test
                // refuses it too.
                const auto n = b.get<long long>();
                if (n < 0 || n > 255) return false;
            }
            return true;
        case ArgType::Any: return true;
    }
    return false;
}

// An optional argument sent as null counts as absent: handlers read only what is there.
Json without_null_options(const std::vector<Arg>& declared, const Json& args) {
    // Works on a copy because the caller's arguments are const; an `Any` argument keeps its null,
    // which is a value there.
    Json out = args;
    for (const auto& arg : declared)
        if (!arg.required && arg.type != ArgType::Any)
            if (const auto it = out.find(arg.name); it != out.end() && it->is_null()) out.erase(it);
    return out;
}

bool has_null_option(const std::vector<Arg>& declared, const Json& args) {
    for (const auto& arg : declared)
        if (!arg.required && arg.type != ArgType::Any)
            if (const auto it = args.find(arg.name); it != args.end() && it->is_null()) return true;
    return false;
}

}  // namespace

namespace {
struct TooDeep {};
}  // namespace

Json parse_request_json(std::string_view text, int max_depth) {
    try {
        return Json::parse(
            text,
            [max_depth](int depth, Json::parse_event_t, Json&) {
                // The outermost value has depth 0: with a limit of 1, [[1]] stops at the number,
                // at depth 2. Throwing ends the parse, where returning false would only drop that
                // element and read on.
                if (depth > max_depth) throw TooDeep{};
                return true;
            },
            false);
    } catch (const TooDeep&) {
        return Json(Json::value_t::discarded);
    }
}

std::string answer_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

CommandTable::CommandTable(EventLoop& loop, WorkerPool& workers) : loop_(loop), workers_(workers) {}

void CommandTable::add(std::string name, std::vector<Arg> args, Runs runs, Handler handler) {
    // Tested first because `emplace` would silently keep the earlier entry.
    if (entries_.count(name) != 0) throw std::logic_error("comando registrado dos veces: " + name);
    entries_.emplace(std::move(name), Entry{std::move(args), runs, std::move(handler)});
}

bool CommandTable::contains(std::string_view name) const { return entries_.find(name) != entries_.end(); }

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& [name, entry] : entries_) out.push_back(name);
    return out;
}

// Reports the first problem in declared order; arguments that were not declared are let through.
std::string CommandTable::check_arguments(const std::string& command, const std::vector<Arg>& declared,
                                          const Json& args) {
    if (!args.is_object()) return "Los argumentos del comando " + command + " deben ser un objeto";
    for (const auto& arg : declared) {
        const auto it = args.find(arg.name);
        // A null counts as missing for a required argument unless its type is `Any`, which accepts
        // null as a value.
        if (it == args.end() || (it->is_null() && arg.required && arg.type != ArgType::Any)) {
            if (arg.required) return "Falta el argumento " + arg.name + " del comando " + command;
            continue;
        }
        if (it->is_null() && !arg.required) continue;
        if (!has_type(*it, arg.type)) {
            return std::string("El argumento ") + arg.name + " del comando " + command + " debe ser " +
                   type_label(arg.type);
        }
    }
    return {};
}

// Catches everything so that a handler's exception becomes an answer instead of escaping into the
// thread that runs it.
Outcome CommandTable::run(const std::string& name, const Entry& entry, const Json& args) {
    try {
        return Outcome::success(entry.handler(args));
    } catch (...) {
        return failure(name, std::current_exception());
    }
}

// Rethrows to sort the error by type. `UserError` must be caught before std::exception, its base,
// or its sentence would be replaced by the general one.
Outcome CommandTable::failure(const std::string& name, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const UserError& e) {
        log::debug("ipc", name + ": " + e.what());
        return Outcome::failure(Outcome::Kind::Failed, e.what());
    } catch (const std::exception& e) {
        log::warn("ipc", name + " fallo: " + e.what());
        return Outcome::failure(Outcome::Kind::Internal, "Ocurrio un error inesperado");
    } catch (...) {
        log::warn("ipc", name + " fallo");
        return Outcome::failure(Outcome::Kind::Internal, "Ocurrio un error inesperado");
    }
}

// The plain handler stays empty: `invoke` tests `async` first and returns before it could call it.
void CommandTable::add_async(std::string name, std::vector<Arg> args, AsyncHandler handler) {
    if (entries_.count(name) != 0) throw std::logic_error("comando registrado dos veces: " + name);
    entries_.emplace(std::move(name), Entry{std::move(args), Runs::OnLoop, nullptr, std::move(handler)});
}

void CommandTable::invoke(const std::string& name, const Json& args, Reply reply) const {
    const auto it = entries_.find(name);
    if (it == entries_.end()) {
        log::debug("ipc", "comando desconocido rechazado");
        reply(Outcome::failure(Outcome::Kind::UnknownCommand, "Comando desconocido: " + name));
        return;
    }
    // Map nodes stay put when others are added, so queued tasks may hold this reference.
    const Entry& entry = it->second;
    if (auto problem = check_arguments(name, entry.args, args); !problem.empty()) {
        reply(Outcome::failure(Outcome::Kind::BadArguments, std::move(problem)));
        return;
    }
    // Comes after the check, which ensures an object. The second pass finds no null options left,
    // so this recurses once.
    if (has_null_option(entry.args, args))
        return invoke(name, without_null_options(entry.args, args), std::move(reply));
    log::debug("ipc", name);
    switch (entry.runs) {
        case Runs::OnCaller: reply(run(name, entry, args)); return;
        case Runs::OnWorker:
        case Runs::OnLoop: {
            // The reply is shared so that it can still be answered when the task is refused.
            auto shared = std::make_shared<Reply>(std::move(reply));
            if (entry.async) {
                // Name and arguments are copied because the caller's may be gone when the task
                // runs.
                auto task = [name, &entry, args, shared] {
                    // Shared by the copies of `Done` and the catch below: the first answer wins,
                    // so a handler that answers and then throws has its exception dropped. The
                    // flag has no lock, which holds only while `done` is called on the loop.
                    auto answered = std::make_shared<bool>(false);
                    try {
                        entry.async(args, Done([shared, answered](Outcome outcome) {
                                        if (std::exchange(*answered, true)) return;
                                        (*shared)(std::move(outcome));
                                    }));
                    } catch (...) {
                        if (!std::exchange(*answered, true)) (*shared)(failure(name, std::current_exception()));
                    }
                };
                if (!loop_.post(std::move(task)))
                    (*shared)(Outcome::failure(Outcome::Kind::Internal, "Tiquel se esta cerrando"));
                return;
            }
            auto task = [name, &entry, args, shared] { (*shared)(run(name, entry, args)); };
            const bool accepted =
                entry.runs == Runs::OnWorker ? workers_.post(std::move(task)) : loop_.post(std::move(task));
            if (!accepted) (*shared)(Outcome::failure(Outcome::Kind::Internal, "Tiquel se esta cerrando"));
            return;
        }
    }
}

// Must not be called on the loop thread for a command that runs there: the loop would wait for
// itself. The promise is shared because std::function needs a copyable callable and a promise can
// only be moved.
Outcome CommandTable::call(const std::string& name, const Json& args) const {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    invoke(name, args, [promise](Outcome outcome) { promise->set_value(std::move(outcome)); });
    return future.get();
}

}  // namespace tiquel::core
