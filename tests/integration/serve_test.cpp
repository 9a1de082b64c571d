// The real program serving its interface on loopback, reached over real HTTP.
#include <gtest/gtest.h>

#include <httplib.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>
#include "test_util.hpp"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "csp.hpp"
#include "process.hpp"
#include "raw_http.hpp"

using tiquel::test::Process;
using tiquel::test::RawConnection;
using tiquel::test::status_line;
using tiquel::test::TempDir;
using Json = nlohmann::json;

using tiquel::test::read_disk;

namespace {

// One running `tiquel --serve` shared by the tests of this file.
struct Served {
    TempDir home;
    TempDir data;
    std::unique_ptr<Process> process;
    int port = 0;
    std::string token;

    // Starts the program and waits up to 60 seconds for its first line, which carries the port and
    // the token that later requests need. If this throws, the Process member already built is
    // destroyed and stops the program.
    explicit Served(std::map<std::string, std::string> env = {}) {
        // An empty value removes the variable from the child's environment, so the program sees no
        // display. emplace keeps a value the caller has already set.
        env.emplace("DISPLAY", "");
        env.emplace("WAYLAND_DISPLAY", "");
        process = std::make_unique<Process>(
            TIQUEL_BINARY, std::vector<std::string>{"--serve", "--data-dir", data.path().string()}, env);
        const std::string line = process->read_line(60);
        std::smatch m;
        const std::regex pattern(R"(^UI: http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64})$)");
        // The whole line must match, so extra text before or after the address is an error. The
        // matches point into `line`, which has to stay alive while they are read.
        if (!std::regex_match(line, m, pattern)) throw std::runtime_error("linea inesperada: " + line);
        port = std::stoi(m[1]);
        token = m[2];
    }

    // Each call makes a new client, so no connection or header carries over from one request to
    // the next.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(30, 0);
        return c;
    }

    // Sends just the headers it is given, which lets tests leave out or alter the token; the
    // overload below adds the right one.
    httplib::Result command(const std::string& name, const Json& args, httplib::Headers headers) const {
        return client().Post(("/ipc/" + name).c_str(), headers, args.dump(), "application/json");
    }
    httplib::Result command(const std::string& name, const Json& args = Json::object()) const {
        return command(name, args, {{"x-tiquel-token", token}});
    }
};

// Needs a result that arrived and a JSON body with a text `error`; anything else throws, so
// callers check the result first.
std::string error_of(const httplib::Result& r) { return Json::parse(r->body).at("error").get<std::string>(); }

// One program serves all the tests of this suite, so what one test changes, such as the layout, is
// there for the next. The pointer is static because the framework builds a new fixture object for
// each test.
class Serve : public ::testing::Test {
protected:
    static void SetUpTestSuite() { served = new Served(); }
    static void TearDownTestSuite() {
        // A clean exit also proves the sanitizers found no leak on the way out.
        EXPECT_EQ(served->process->terminate(), 0);
        delete served;
    }
    static Served* served;
};
Served* Serve::served = nullptr;

}  // namespace

TEST_F(Serve, StartPageCarriesThePolicy) {
    auto r = served->client().Get("/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r->get_header_value("Content-Security-Policy"), tiquel::host::content_security_policy());
    // The page must be served byte for byte as it is in the source tree.
    EXPECT_EQ(r->body, read_disk(std::filesystem::path(TIQUEL_SOURCE_DIR) / "ui" / "index.html"));
    // The comparison above follows the shared function wherever it goes; this fixed text also pins
    // how the policy starts. rfind with position 0 tests for a prefix.
    EXPECT_EQ(r->get_header_value("Content-Security-Policy").rfind("base-uri 'self'; connect-src 'self'", 0), 0u);
}

TEST_F(Serve, FilesHaveTheirTypesAndUnknownPathsAre404) {
    auto js = served->client().Get("/assets/app.js");
    ASSERT_TRUE(js);
    EXPECT_EQ(js->status, 200);
    EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    // The policy goes with the page and not with this script.
    EXPECT_FALSE(js->has_header("Content-Security-Policy"));
    auto missing = served->client().Get("/assets/nope.js");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(Serve, CommandAnswersWithTheToken) {
    auto r = served->command("shell.info");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const Json info = Json::parse(r->body);
    EXPECT_EQ(info["name"], "Tiquel");
    EXPECT_EQ(info["version"], "0.2.11");
    EXPECT_EQ(info["identifier"], "com.tiquel.pos");
    EXPECT_EQ(info["dataDir"], served->data.path().string());
}

// Relies on the suite's fresh data folder and on no test signing a user in.
TEST_F(Serve, TheStartOfAnEmptyDeviceLeadsToTheDeviceAccessGate) {
    auto r = served->command("shell.start");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const Json start = Json::parse(r->body);
    // Never approved by a cloud: the device access and login screen.
    EXPECT_EQ(start["gate"], "DEVICE");
    EXPECT_TRUE(start["user"].is_null());
    EXPECT_EQ(start["businesses"], Json::array());
    EXPECT_EQ(start["activeTenantId"], "tenant-demo-001");
    // The database and the settings now live in the data folder.
    EXPECT_TRUE(std::filesystem::exists(served->data.path() / "Panetro_LocalDB.sqlite"));
    EXPECT_NE(read_disk(served->data.path() / "settings.json").find("panetro_active_tenant_id"), std::string::npos);
}

TEST_F(Serve, ShellCommandsWithoutASignedInUser) {
    auto home = served->command("shell.home");
    ASSERT_TRUE(home);
    // 422 marks a known command that turned the request down, unlike 404 for an unknown name or
    // 400 for bad arguments.
    EXPECT_EQ(home->status, 422);
    EXPECT_EQ(error_of(home), "Inicie sesión para abrir los módulos.");
    auto view = served->command("shell.openView", {{"view", "POS"}});
    ASSERT_TRUE(view);
    ASSERT_EQ(view->status, 200);
    // Opening a view without a user is not an error: the answer is 200 with a `restricted` notice
    // in place of the view.
    EXPECT_EQ(Json::parse(view->body)["restricted"]["title"], "Módulo Restringido");
    auto layout = served->command("shell.setLayout", {{"mode", "mosaico"}});
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->status, 422);
    EXPECT_EQ(error_of(layout), "Diseño de inicio desconocido: mosaico");
    auto classic = served->command("shell.setLayout", {{"mode", "classic"}});
    ASSERT_TRUE(classic);
    // The body is JSON, so a plain text answer comes with its quotes.
    EXPECT_EQ(classic->body, "\"classic\"");
}

TEST_F(Serve, CommandsWithoutTheRightTokenAreRefused) {
    const std::vector<httplib::Headers> refused = {
        {},
        {{"x-tiquel-token", ""}},
        {{"x-tiquel-token", std::string(64, '0')}},
        {{"x-tiquel-token", served->token.substr(1)}},
    };
    for (const auto& headers : refused) {
        auto r = served->command("shell.info", Json::object(), headers);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403);
        EXPECT_EQ(error_of(r), "Acceso no permitido");
    }
}

// Every request to a command carries the right token, so a refusal can come only from the Origin
// or Host header.
TEST_F(Serve, ForeignOriginAndHostAreRefusedBeforeAnyCommand) {
    const std::string own = "127.0.0.1:" + std::to_string(served->port);
    auto foreign_origin = served->command("shell.info", Json::object(),
                                          {{"x-tiquel-token", served->token}, {"Origin", "http://evil.example"}});
    ASSERT_TRUE(foreign_origin);
    EXPECT_EQ(foreign_origin->status, 403);
    // The program's own origin is accepted, which shows that the header's value is what counts and
    // not its presence.
    auto own_origin =
        served->command("shell.info", Json::object(), {{"x-tiquel-token", served->token}, {"Origin", "http://" + own}});
    ASSERT_TRUE(own_origin);
    EXPECT_EQ(own_origin->status, 200);

    // Even localhost with the right port is refused: the name must be the printed address,
    // 127.0.0.1. The start page is held to the same rule as the commands.
    for (const std::string& host :
         {"evil.example:" + std::to_string(served->port), std::string("localhost:") + std::to_string(served->port)}) {
        auto cmd = served->command("shell.info", Json::object(), {{"x-tiquel-token", served->token}, {"Host", host}});
        ASSERT_TRUE(cmd);
        EXPECT_EQ(cmd->status, 403) << host;
        auto page = served->client().Get("/", {{"Host", host}});
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 403) << host;
    }
}

// The bridge checks the token before it reads a byte of the body, and counts a chunked body
// against its 32 MiB as it arrives.
TEST_F(Serve, BodiesAreReadOnlyForTheTokenHolderAndUpToTheLimit) {
    // Ends without the blank line that closes the headers, so that each connection below can add
    // its own before closing them.
    const std::string head = "POST /ipc/shell.info HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(served->port) +
                             "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n";
    // Without the token: refused with only the headers sent.
    RawConnection stranger(served->port);
    // Nothing of the body follows, so an answer shows that the program did not wait for it.
    ASSERT_TRUE(stranger.send(head + "\r\n"));
    EXPECT_EQ(status_line(stranger.read(10'000)), "HTTP/1.1 403 Forbidden");

    RawConnection big(served->port);
    ASSERT_TRUE(big.send(head + "x-tiquel-token: " + served->token + "\r\n\r\n"));
    const std::string chunk(1 << 20, ' ');
    // The chunk size is written in hexadecimal: 100000 is 1,048,576, the length of `chunk`. Up to
    // 48 MiB is offered against the limit of 32, and the loop stops early when a send fails
    // because the program may already have hung up.
    for (int i = 0; i < 48 && big.send("100000\r\n" + chunk + "\r\n"); ++i) {
    }
    EXPECT_EQ(status_line(big.read(10'000)), "HTTP/1.1 413 Payload Too Large");
    EXPECT_TRUE(served->command("shell.info"));  // and the program goes on
}

TEST_F(Serve, UnknownCommandsAndBadArgumentsAreRejected) {
    auto unknown = served->command("no.such.command");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(error_of(unknown), "Comando desconocido: no.such.command");

    auto missing = served->command("open_external");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 400);
    EXPECT_EQ(error_of(missing), "Falta el argumento url del comando open_external");

    auto typed = served->command("open_external", {{"url", 12}});
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->status, 400);
    EXPECT_EQ(error_of(typed), "El argumento url del comando open_external debe ser un texto");

    // Posted directly because command() always sends well-formed JSON.
    auto not_json =
        served->client().Post("/ipc/shell.info", {{"x-tiquel-token", served->token}}, "{", "application/json");
    ASSERT_TRUE(not_json);
    EXPECT_EQ(not_json->status, 400);
    // A body nested without end is refused before anything writes it out again.
    const std::string deep = "{\"text\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    auto nested =
        served->client().Post("/ipc/shell.info", {{"x-tiquel-token", served->token}}, deep, "application/json");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->status, 400);
    EXPECT_TRUE(served->command("shell.info"));  // and the program goes on

    // The argument has the right type, so it is the command itself that refuses the link, with
    // 422. An https link to the same host is accepted in the desktop test below.
    auto refused = served->command("open_external", {{"url", "http://wa.me/51987654321"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 422);
    EXPECT_EQ(error_of(refused), "Enlace no permitido");
}

TEST(ServeDesktop, OpenExternalHandsTheLinkToTheBrowser) {
    // xdg-open without a desktop session runs $BROWSER with the link: a script here writes
    // down what it was given, as a browser would open it.
    TempDir scratch;
    const auto recorder = scratch.path() / "browser.sh";
    const auto record = scratch.path() / "opened.txt";
    {
        // The block closes the file before the program runs it; a script still open for writing
        // may be incomplete or refused by the system.
        std::ofstream script(recorder);
        // printf '%s' adds no newline, so the recorded file can be compared with the link exactly.
        script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record.string() << "'\n";
    }
    // A file made by ofstream is not executable.
    chmod(recorder.c_str(), 0755);
    // Empty values remove these variables, so a desktop session on the test machine cannot take
    // the link away from $BROWSER.
    const std::map<std::string, std::string> no_desktop = {{"XDG_CURRENT_DESKTOP", ""},
                                                           {"DESKTOP_SESSION", ""},
                                                           {"KDE_FULL_SESSION", ""},
                                                           {"GNOME_DESKTOP_SESSION_ID", ""}};

    auto env = no_desktop;
    env["BROWSER"] = recorder.string();
    // A program of its own, because the environment is fixed when it starts; this local name hides
    // nothing the test needs from the shared suite.
    Served served(env);
    const std::string url = "https://wa.me/51987654321?text=Pedido%20listo%20%C2%A1gracias!";
    auto r = served.command("open_external", {{"url", url}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->body, "null");
    // Read as soon as the answer arrives, so the script must have finished by then. The
    // percent-encoded characters have to arrive unchanged.
    EXPECT_EQ(read_disk(record), url);

    auto failing_env = no_desktop;
    // /bin/false always ends with a failure status, which must come back to the caller as an
    // error.
    failing_env["BROWSER"] = "/bin/false";
    Served failing(failing_env);
    auto f = failing.command("open_external", {{"url", url}});
    ASSERT_TRUE(f);
    EXPECT_EQ(f->status, 422);
    EXPECT_EQ(error_of(f), "No se pudo abrir el navegador");
}

TEST(Startup, FailureEndsWithTheProductMessage) {
    TempDir scratch;
    // A regular file cannot contain a folder, so creating the data folder beneath it must fail.
    const auto blocker = scratch.path() / "a-file";
    std::ofstream(blocker) << "x";
    // The first program holds a port; a second one asked for the same port cannot start.
    Served holder;
    struct Case {
        const char* label;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"data folder under a file", {"--serve", "--data-dir", (blocker / "data").string()}},
        {"port taken", {"--serve", "--port", std::to_string(holder.port), "--data-dir", scratch.path().string()}},
    };
    for (const auto& c : cases) {
        const auto err = scratch.path() / "stderr.txt";
        // The error file is emptied at each start, so the text read below belongs to the current
        // case.
        Process p(TIQUEL_BINARY, c.args, {{"DISPLAY", ""}}, err.string());
        EXPECT_EQ(p.wait(), 1) << c.label;
        const std::string text = read_disk(err);
        // Searched for and not compared whole, so other error text may stand around the message.
        EXPECT_NE(text.find("no se pudo iniciar Tiquel\n"), std::string::npos) << c.label << ": " << text;
    }
}

TEST(Startup, UnknownOptionShowsTheUsage) {
    TempDir scratch;
    const auto err = scratch.path() / "stderr.txt";
    Process p(TIQUEL_BINARY, {"--serve", "--port", "abc"}, {}, err.string());
    // Status 2 tells a wrong command line apart from a failed start, which ends with 1.
    EXPECT_EQ(p.wait(), 2);
    EXPECT_EQ(read_disk(err),
              "uso: tiquel [--serve] [--port P] [--data-dir CARPETA] [--demo-data [--demo-cloud]] [--cloud URL "
              "--cloud-key-file ARCHIVO [--app-host URL]]\n");
}

// A stop asked for as soon as the address is printed, before the server listens, still ends
// the program (the browser tests stop it that way).
TEST(Startup, AStopRightAfterTheStartEndsTheProgram) {
    TempDir scratch;
    // The rounds share one data folder, so each start after the first opens what the stopped
    // program before it left.
    for (int round = 0; round < 5; ++round) {
        Process p(TIQUEL_BINARY, {"--serve", "--data-dir", scratch.path().string()}, {{"DISPLAY", ""}});
        ASSERT_EQ(p.read_line(60).rfind("UI: http://127.0.0.1:", 0), 0u);
        // 0 means the program caught the signal and closed down in order; 143 would mean the
        // signal killed it.
        EXPECT_EQ(p.terminate(), 0) << "round " << round;
    }
}
