// The main window on Linux: GTK 3 with a WebKitGTK webview. The embedded files are served
// on the "tiquel" scheme; the interface calls commands through the "tiquel" script message
// handler, whose promise the reply settles.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/product.hpp"
#include "csp.hpp"
#include "embedded/embedded_files.hpp"
#include "window.hpp"

namespace tiquel::host {
namespace {

// kStartUri has to keep this scheme, because serve_embedded answers only for the scheme registered
// with the context.
constexpr const char* kScheme = "tiquel";
constexpr const char* kStartUri = "tiquel://app/index.html";

// Lives on run_main_window's stack and reaches the signal handlers as a raw pointer, so it has to
// outlast gtk_main. view is null until the web view exists; it is set before the first load, and
// so before a page can send a command that makes on_command read it.
struct WindowState {
    core::CommandTable* table;
    WebKitWebView* view = nullptr;
    bool announced_load = false;
};

// Answers one request by its path, with a 404 error when no embedded file matches. The response is
// built from the inside out (bytes, stream, response, headers), and the local references are
// dropped at the end because the objects that need them hold their own.
void serve_embedded(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const EmbeddedFile* file = find_embedded_file(path != nullptr ? path : "/");
    if (file == nullptr) {
        GError* error = g_error_new_literal(g_quark_from_static_string("tiquel"), 404, "No encontrado");
        webkit_uri_scheme_request_finish_error(request, error);
        // Finishing with an error does not take the GError over, so it is still freed here.
        g_error_free(error);
        return;
    }
    std::string bytes = read_embedded_file(*file);
    const std::string type(content_type_for(file->path));
    // g_bytes_new copies the data, so the stream does not depend on the local string, which ends
    // with this function.
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
    // The content type is set without parameters, while the header below keeps them: "text/html;
    // charset=utf-8" becomes "text/html" here. Without a ';' find gives npos and substr keeps the
    // whole text.
    webkit_uri_scheme_response_set_content_type(response, type.substr(0, type.find(';')).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    // A content policy governs the document that carries it, so the other files are served without
    // one.
    if (file->path == "/index.html") {
        soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy().c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
}

// Carries one answer to the window's thread. It owns the references on the reply and the context
// that on_command took; deliver_reply drops both and deletes the struct, so each instance must be
// delivered exactly once.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    core::Outcome outcome;
};

gboolean deliver_reply(gpointer data) {
    auto* pending = static_cast<PendingReply*>(data);
    if (pending->outcome.ok()) {
        // The result travels as JSON text; the bridge parses it, which keeps every value exact.
        JSCValue* value = jsc_value_new_string(pending->context, core::answer_text(pending->outcome.value).c_str());
        webkit_script_message_reply_return_value(pending->reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(pending->reply, pending->outcome.error.c_str());
    }
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
    delete pending;
    // Removing the source keeps the main loop from calling again with the pointer just deleted.
    return G_SOURCE_REMOVE;
}

// Checks who sent the message and its shape, then starts the command without waiting for a result
// that may come later. TRUE tells WebKit the reply is taken care of, either at once by a refusal
// or later by deliver_reply.
gboolean on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto* state = static_cast<WindowState*>(data);
    // Only the application's own page speaks to the program (the device secret included).
    const char* page = webkit_web_view_get_uri(state->view);
    if (page == nullptr || !is_app_page(page)) {
        log::warn("window", std::string("comando rechazado de ") + (page ? page : "(sin pagina)"));
        webkit_script_message_reply_return_error_message(reply, "Acceso no permitido");
        return TRUE;
    }
    // The message is expected to be JSON text. The returned string is a new allocation, released
    // with g_free once parsed.
    char* text = jsc_value_to_string(message);
    const core::Json request = core::parse_request_json(text != nullptr ? text : "");
    g_free(text);
    // The order of the tests matters: contains needs an object to be useful, and reading a key of
    // a const object requires that the key exists.
    if (!request.is_object() || !request.contains("name") || !request["name"].is_string()) {
        webkit_script_message_reply_return_error_message(reply, "Mensaje de comando invalido");
        return TRUE;
    }
    const std::string name = request["name"].get<std::string>();
    const core::Json args = request.contains("args") ? request["args"] : core::Json::object();
    // The command may finish after this handler returns, when WebKit's own reference on the reply
    // may be gone, and the context is only borrowed from the message. The callback must therefore
    // run once: without it the page's promise stays open and both references leak, and a second
    // run would release them twice.
    webkit_script_message_reply_ref(reply);
    JSCContext* context = jsc_value_get_context(message);
    g_object_ref(context);
    // On the thread that owns the default main context, g_main_context_invoke calls deliver_reply
    // directly, perhaps before this handler returns; from another thread it queues the call for
    // the main loop.
    state->table->invoke(name, args, [reply, context](core::Outcome outcome) {
        // Replies must be settled on the window's thread, wherever the command ran.
        g_main_context_invoke(nullptr, deliver_reply, new PendingReply{reply, context, std::move(outcome)});
    });
    return TRUE;
}

// The view stays on the application: other pages, new windows and dropped files or links do
// not open in it (an outside link goes through open_external).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // FALSE leaves responses to WebKit's default handling; only navigations and new windows are
    // decided here.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri != nullptr && is_app_page(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        log::warn("window", std::string("navegacion rechazada: ") + (uri ? std::string(uri).substr(0, 200) : ""));
    } else {
        log::warn("window", "ventana nueva rechazada");
    }
    // Reached by a navigation to a foreign or missing URI and by a new-window request. Returning
    // TRUE without a decision would leave the request pending.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// For the window's own test: once the app has loaded, the page tries to leave for `target`
// and to open it in a new window; the log then says where the view is.
void probe_navigation(WebKitWebView* view, const std::string& target) {
    // dump gives a quoted and escaped string that also works as a script literal, so a quote or
    // backslash in the target cannot end it early.
    const std::string quoted = core::Json(target).dump();
    const std::string script = "window.open(" + quoted + "); location.href = " + quoted + ";";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Navigation is decided asynchronously, so the address is read 1.5 seconds later, once the
    // policy handler has had time to answer.
    g_timeout_add(
        1500,
        [](gpointer data) -> gboolean {
            const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(data));
            log::info("window", std::string("la vista sigue en ") + (uri ? uri : ""));
            return G_SOURCE_REMOVE;
        },
        view);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* state = static_cast<WindowState*>(data);
    // A reload finishes again, so the flag keeps the log line and the probe to the first finished
    // load.
    if (event == WEBKIT_LOAD_FINISHED && !state->announced_load) {
        state->announced_load = true;
        log::info("window", "interfaz cargada");
        if (const char* target = std::getenv("TIQUEL_WINDOW_PROBE"); target != nullptr && *target != '\0')
            probe_navigation(state->view, target);
    }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    log::warn("window", std::string("no se pudo cargar ") + (uri ? uri : "") + ": " + (error ? error->message : ""));
    // FALSE lets WebKit go on to its own error page; this handler only adds the log line.
    return FALSE;
}

}  // namespace

void run_main_window(core::CommandTable& table, const std::filesystem::path& data_dir) {
    // Unlike gtk_init, which ends the process when no display can be opened, the check returns
    // false and lets the caller handle the exception.
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("GTK no pudo iniciar la pantalla");

    WindowState state{&table};
    const std::string data = (data_dir / "webview").string();
    const std::string cache = (data_dir / "webview-cache").string();
    WebKitWebsiteDataManager* storage = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(storage);
    // The scheme is registered before the view is created and loads its first page, which is
    // itself served through it.
    webkit_web_context_register_uri_scheme(context, kScheme, serve_embedded, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The detail after "::" must equal the handler name registered on the next line. Connecting
    // first leaves no moment in which a message could arrive without a listener.
    g_signal_connect(content, "script-message-with-reply-received::tiquel", G_CALLBACK(on_command), &state);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tiquel", nullptr);

    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    // Sounds (scanner beeps, kitchen alerts) may start without a user gesture.
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    // With TIQUEL_LOG=debug the page's console reaches standard output, to diagnose the UI.
    webkit_settings_set_enable_developer_extras(settings, log::debug_enabled());
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, log::debug_enabled());
    state.view = WEBKIT_WEB_VIEW(view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &state);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &state);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    const std::string title(product::kName);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_role(GTK_WINDOW(window), std::string(product::kMainWindowLabel).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    // The window opens maximized; 1280x800 is the size it returns to, and the user cannot shrink
    // it below 1024x640.
    GdkGeometry limits{};
    limits.min_width = 1024;
    limits.min_height = 640;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
    // The container takes over the view's floating reference, so the view goes with the window and
    // is not released below.
    gtk_container_add(GTK_CONTAINER(window), view);
    // Closing the window destroys it, which ends gtk_main and lets run_main_window return.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_window_maximize(GTK_WINDOW(window));
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(view);

    // Loading comes last, when the policy, load and command handlers are all connected and
    // state.view is set.
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), kStartUri);
    log::info("window", "ventana abierta");
    gtk_main();

    g_object_unref(content);
    g_object_unref(context);
    g_object_unref(storage);
}

}  // namespace tiquel::host
