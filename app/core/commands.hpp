#pragma once
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tiquel::core {

using Json = nlohmann::json;
class EventLoop;
class WorkerPool;

enum class ArgType {
    Text,
    Integer,
    Number,
    Boolean,
    Object,
    Array,
    Bytes,  // array of integers 0..255
    Any,
};

struct Arg {
    std::string name;
    ArgType type;
    bool required = true;
};

// Where a command runs. The host's short native commands run on the thread that received
// the call, its blocking ones on the worker pool; application commands always run on the
// application loop.
enum class Runs { OnCaller, OnWorker, OnLoop };

struct Outcome {
    enum class Kind { Ok, UnknownCommand, BadArguments, Failed, Internal };
    Kind kind = Kind::Ok;
    Json value;         // the result when ok
    std::string error;  // one Spanish sentence otherwise

    bool ok() const { return kind == Kind::Ok; }
    static Outcome success(Json value) { return {Kind::Ok, std::move(value), {}}; }
    static Outcome failure(Kind kind, std::string error) { return {kind, nullptr, std::move(error)}; }
};

// A request's JSON, or a discarded value when it is not JSON or nests deeper than
// `max_depth` (writing a deeper one out again would exhaust the stack).
inline constexpr int kMaxJsonDepth = 64;
Json parse_request_json(std::string_view text, int max_depth = kMaxJsonDepth);
// A request's body read as it arrives (`read` hands each piece to the function it is given and
// tells whether the body ended well), stopping at `limit` bytes: a body sent in chunks or
// compressed is counted like any other.
struct LimitedBody {
    std::string text;
    bool too_large = false;
    bool complete = true;
};
// `declared_length`: the request's Content-Length header ("" when none); a body that says it is
// longer than the limit is not read at all.
template <class Reader>
LimitedBody read_limited_body(const Reader& read, std::size_t limit, const std::string& declared_length = "") {
    LimitedBody body;
    if (declared_length.size() > 19 ||
        (!declared_length.empty() && declared_length.find_first_not_of("0123456789") == std::string::npos &&
         std::stoull(declared_length) > limit)) {
        body.too_large = true;
        body.complete = false;
        return body;
    }
    const bool ended = read([&](const char* data, std::size_t size) {
        if (size > limit - body.text.size()) {
            body.too_large = true;
            return false;
        }
        body.text.append(data, size);
        return true;
    });
    body.complete = ended && !body.too_large;
    return body;
}

// The JSON text of an answer: a text that is not valid UTF-8 has its bad bytes replaced, so an
// answer never fails to be written.
std::string answer_text(const Json& value);

// The named commands of the bridge between the user interface and the rest of the
// program: the host's native commands and each domain's own (namespaced, "pos.cart.add").
// Arguments are one JSON object; they are checked against the declared list before the
// handler runs, so a handler may rely on every required argument being there and typed.
class CommandTable {
public:
    using Handler = std::function<Json(const Json& args)>;
    using Reply = std::function<void(Outcome)>;

    CommandTable(EventLoop& loop, WorkerPool& workers);

    // A name is registered once; a second registration is a programming fault.
    void add(std::string name, std::vector<Arg> args, Runs runs, Handler handler);
    // A command whose answer comes later (it waits on a worker or a timer without holding a
    // thread): the handler runs on the loop and calls `done` exactly once, on the loop, with
    // the result. A UserError it throws at once is the answer.
    class Done {
    public:
        explicit Done(std::function<void(Outcome)> answer) : answer_(std::move(answer)) {}
        void operator()(Json result) const { answer_(Outcome::success(std::move(result))); }
        // A refusal, answered as a UserError thrown at once would be.
        void fail(std::string error) const { answer_(Outcome::failure(Outcome::Kind::Failed, std::move(error))); }

    private:
        std::function<void(Outcome)> answer_;
    };
    using AsyncHandler = std::function<void(const Json& args, Done done)>;
    void add_async(std::string name, std::vector<Arg> args, AsyncHandler handler);
    bool contains(std::string_view name) const;
    std::vector<std::string> names() const;

    // Validates, then runs the command where it belongs. `reply` is called exactly once,
    // on the calling thread when validation fails or the command runs there, otherwise on
    // the worker or loop thread.
    void invoke(const std::string& name, const Json& args, Reply reply) const;
    // The same, waiting for the answer: for threads that may block (HTTP workers, tests).
    Outcome call(const std::string& name, const Json& args) const;

    // The argument check alone; empty when the arguments are acceptable.
    static std::string check_arguments(const std::string& command, const std::vector<Arg>& declared, const Json& args);

private:
    struct Entry {
        std::vector<Arg> args;
        Runs runs;
        Handler handler;
        AsyncHandler async = {};
    };
    static Outcome run(const std::string& name, const Entry& entry, const Json& args);
    static Outcome failure(const std::string& name, std::exception_ptr error);

    EventLoop& loop_;
    WorkerPool& workers_;
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace tiquel::core
