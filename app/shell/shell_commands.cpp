#include "shell/shell_commands.hpp"

#include <algorithm>

#include "core/clock.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/links.hpp"
#include "core/log.hpp"
#include "core/product.hpp"
#include "core/text.hpp"
#include "shell/boot.hpp"
#include "shell/home.hpp"
#include "shell/modules.hpp"
#include "shell/phone.hpp"
#include "store/business.hpp"
#include "store/database.hpp"
#include "store/settings.hpp"

namespace tiquel::shell {

namespace {

nlohmann::json business_view(const nlohmann::json& tenant) {
    return {{"id", tenant.value("id", "")},
            {"tradeName", tenant.value("tradeName", tenant.value("businessName", ""))},
            {"storeName", tenant.value("storeName", "")},
            {"appName", tenant.value("appName", "")},
            {"brandColor", tenant.value("brandColor", "")},
            {"businessType", tenant.value("businessType", "")},
            {"isBranch", tenant.value("isBranch", false)}};
}

// A navigation entry from a command's arguments: a known view, and the optional screen and
// record within it as short identifiers.
nlohmann::json phone_entry(const nlohmann::json& args) {
    const std::string view = args.value("view", "");
    // Only the first part of an unknown name is echoed, so an oversized argument cannot fill the
    // error message.
    if (!is_known_view(view)) throw UserError("Pantalla desconocida: " + core::utf8_prefix(view, 80));
    nlohmann::json entry = {{"view", view}};
    for (const char* key : {"screen", "id"}) {
        if (!args.contains(key)) continue;
        const std::string value = args[key];
        // The limit of 80 counts bytes, not characters. A key that is sent but empty is refused; a
        // key left out is simply absent from the entry, which matters because push compares whole
        // entries.
        if (value.empty() || value.size() > 80) throw UserError("Identificador de pantalla no válido");
        entry[key] = value;
    }
    return entry;
}

}  // namespace

using Json = nlohmann::json;

// Checks the ticket first and the cash shift second, and returns the first refusal found. `force`
// is not looked at for the ticket, so even a SUPERADMIN has to charge or clear it before leaving.
std::optional<Json> logout_refusal(const ShellState& shell, bool force) {
    if (shell.saleInProgress()) {
        return Json{{"loggedOut", false},
                    {"warning",
                     {{"title", "Venta Abierta en Mostrador"},
                      {"parts", Json::array({Json{{"text",
                                                   "No puedes cerrar sesion mientras tengas productos agregados al "
                                                   "ticket activo. Debes "}},
                                             Json{{"text", "cobrar la venta"}, {"bold", true}}, Json{{"text", " o "}},
                                             Json{{"text", "limpiar el ticket"}, {"bold", true}},
                                             Json{{"text", " primero para evitar descuadres o perdida de pedidos."}}})},
                      {"button", "Entendido"}}}};
    }
    // An open drawer is counted and closed before its cashier leaves; an administrator may
    // leave a shift that is not their own.
    if (const auto shift = shell.user ? shell.activeShift() : std::nullopt) {
        const std::string role = shell.user->value("role", "");
        const bool admin = role == "ADMIN" || role == "SUPERADMIN";
        // Ownership is a comparison of ids, because activeShift may hand an administrator a shift
        // that another cashier opened.
        const bool own = shift->value("cashierId", "") == shell.user->value("id", "");
        const bool forced = force && role == "SUPERADMIN";
        // An ADMIN facing a colleague's shift passes, since admin is true and own is false. The
        // same ADMIN with their own shift is refused even with `force`, because forced also needs
        // the SUPERADMIN role. A SUPERADMIN with their own shift is refused at first and passes
        // once `force` is sent.
        if (!(admin && !own) && !forced) {
            Json buttons = Json::array({{{"label", "Realizar Arqueo y Cierre de Caja"}, {"action", "closeShift"}},
                                        {{"label", "Permanecer en el Sistema"}, {"action", "stay"}}});
            // The bypass button appears for the one role whose `force` is honoured above; offering
            // it to others would lead back to the same warning.
            if (role == "SUPERADMIN")
                buttons.push_back({{"label", "Forzar salida (Bypass SuperAdmin)"}, {"action", "forceLogout"}});
            return Json{
                {"loggedOut", false},
                {"warning",
                 {{"title", "Caja de Ventas Abierta"},
                  {"parts", Json::array({Json{{"text",
                                               "No puedes cerrar sesion mientras tengas un turno de caja "
                                               "abierto en este terminal. Debes realizar el "}},
                                         Json{{"text", "cuadre y arqueo de cierre de caja"}, {"bold", true}},
                                         Json{{"text", " antes de salir para garantizar la integridad financiera."}}})},
                  {"details", Json::array({"Cajero: " + shift->value("cashierName", std::string()),
                                           "Apertura: " + shift->value("openedAtText", std::string())})},
                  {"buttons", buttons}}}};
        }
    }
    return std::nullopt;
}

namespace {
// Whose the current view is: the window that opened it and its user.
constexpr std::string_view kCurrentViewOwnerKey = "tiquel_current_view_owner";
// Window "w1" and user "u7" give "w1:u7". Without a user the part after the colon is empty.
std::string view_owner(const ShellState& shell, const std::string& window) {
    return window + ":" + (shell.user ? shell.user->value("id", "") : std::string());
}
}  // namespace

// View and owner are written together, because restored_view accepts the view only when the stored
// owner matches.
void remember_view(store::SettingsStore& session, const ShellState& shell, const std::string& view,
                   const std::string& window) {
    session.set(kCurrentViewKey, view);
    session.set(kCurrentViewOwnerKey, view_owner(shell, window));
}

std::string restored_view(const store::SettingsStore& session, const ShellState& shell, const std::string& window) {
    // A reload of the same window, for the same user, comes back to where they were.
    const auto view = session.get(kCurrentViewKey);
    // Each test ends at the home: nobody signed in, nothing stored, the home itself, a view no
    // longer known, a caller that sent no window, or another owner. The empty window is tested
    // apart because owners built from it would be equal for every window of the same user that
    // sends no name.
    if (!shell.user || !view || *view == kHomeView || !is_known_view(*view) || window.empty() ||
        session.get(kCurrentViewOwnerKey) != view_owner(shell, window))
        return std::string(kHomeView);
    // Permission is checked again at restore time, since the role, the allowed modules or the
    // device class may differ from when the view was opened.
    if (!may_render(user_access_from(*shell.user), shell.deviceClass, *view)) return std::string(kHomeView);
    return *view;
}

// The stores the signed-in user may work in, the one in use marked.
core::Json work_stores_answer(Stores stores, const ShellState& shell) {
    using core::Json;
    const Session e = require_session(shell);
    return stores.db.read({"tenants"}, [&](store::Transaction& tx) {
        const auto all = tx.find("tenants");
        Json list = Json::array();
        for (const auto& id : store::business_stores(tx, e.user.value("tenantId", e.tenantId)))
            if (may_work_in(e.user, id, all))
                list.push_back(
                    {{"id", id}, {"name", store::store_name(tx, id)}, {"inUse", id == shell.activeTenantId}});
        return Json{{"stores", list}};
    });
}

// "Trabajar en esta tienda": the store in use changes, here and at the next start. Nothing
// left half done goes with it: not a ticket with lines, not the user's open drawer.
core::Json use_store_answer(Stores stores, ShellState& shell, const std::string& store_id) {
    const Session e = require_session(shell);
    const bool allowed = stores.db.read(
        {"tenants"}, [&](store::Transaction& tx) { return may_work_in(e.user, store_id, tx.find("tenants")); });
    if (!allowed) throw UserError("Violacion de seguridad multi-tenant: no puede trabajar en esa tienda");
    if (store_id == shell.activeTenantId) return work_stores_answer(stores, shell);
    if (shell.saleInProgress()) throw UserError("Cobre o limpie el ticket antes de cambiar de tienda.");
    if (const auto shift = shell.activeShift(); shift && shift->value("cashierId", "") == e.userId())
        throw UserError("Cierre su turno de caja antes de cambiar de tienda.");
    shell.activeTenantId = store_id;
    stores.settings.set(kActiveTenantKey, store_id);
    stores.session.remove(kCurrentViewKey);
    log::info("tienda", "se trabaja ahora en la tienda " + store_id);
    return work_stores_answer(stores, shell);
}

std::string logout_refusal_text(const ShellState& shell) {
    const auto refusal = logout_refusal(shell, false);
    if (!refusal) return {};
    // The warning's first sentence, as one line for a form that has no room for the dialog.
    const std::string first = (*refusal)["warning"]["parts"][0]["text"];
    // Cuts just after the first full stop, so the ticket warning ends at "ticket activo." and
    // drops "Debes". Both warnings must keep a ". " in their first part: without one, find gives
    // npos, adding 1 wraps to 0, and the empty result would read as permission to leave.
    return first.substr(0, first.find(". ") + 1);
}

// The start of the application once the interface is up: the businesses on this device, the
// one in use and the saved session's user; the gate says which screen comes next.
core::Json start_answer(const Environment& env, Stores stores, ShellState& shell, const std::string& window) {
    using core::Json;

    stores.settings.remove("kadeno_ui_theme_mode");  // there is one light theme
    const auto state =
        authentication_start(stores.db, stores.settings, shell.cloudEmail(), core::millis_of(shell.clock()));
    shell.user = state.user;
    shell.activeTenantId = state.activeTenantId;
    std::string gate = shell.deviceGate();
    if (gate.empty()) gate = state.user ? "SHELL" : "LOGIN";
    Json businesses = Json::array();
    for (const auto& b : state.businesses) businesses.push_back(business_view(b));
    Json user = nullptr;
    if (state.user) {
        const std::string role = state.user->value("role", "");
        user = {{"id", state.user->value("id", "")},
                {"name", state.user->value("name", "")},
                {"role", role},
                {"roleLabel", role_info(role).label},
                {"tenantId", state.user->value("tenantId", "")}};
    }
    return Json{{"platform", env.platform},
                {"version", product::kVersion},
                {"activeTenantId", state.activeTenantId},
                {"businesses", businesses},
                {"user", user},
                {"gate", gate},
                {"view", restored_view(stores.session, shell, window)}};
}

Session require_session(const ShellState& shell) {
    if (!shell.user) throw UserError(kSignInFirstText);
    return Session{shell.activeTenantId, *shell.user, shell.deviceClass};
}

std::optional<UserAccess> signed_in_access(const ShellState& shell) {
    if (!shell.user) return std::nullopt;
    return user_access_from(*shell.user);
}

// The window's form factor, and on a phone its tabs and where it stands.
core::Json phone_answer(Stores stores, ShellState& shell, const core::Json& args) {
    using core::Json;

    const std::string platform = args["platform"];
    Screen screen{platform, args.value("coarsePointer", false), {}, {}};
    if (args.contains("width") && args.contains("height")) {
        screen.width = args["width"].get<int>();
        screen.height = args["height"].get<int>();
    }
    const std::string_view factor = form_factor(screen);
    Json answer = {{"formFactor", factor},
                   {"orientation", screen.width ? orientation(*screen.width, *screen.height) : "PORTRAIT"}};
    const bool phone_shell = factor == "PHONE" || (factor == "TABLET" && platform == "ANDROID");
    answer["phoneShell"] = phone_shell;
    if (!phone_shell) return answer;

    const Session session = require_session(shell);
    const UserAccess user = user_access_from(session.user);
    PhoneNavigation nav(phone_tabs(user, shell.deviceClass, factor), user);
    const std::string owner = shell.activeTenantId + ":" + session.userId();
    const auto kept = stores.session.get(kPhoneStackKey);
    nav.restore(kept ? Json::parse(*kept, nullptr, false) : Json(), owner, core::millis_of(shell.clock()));

    const std::string action = args.value("action", "");
    bool left = false;
    if (action == "tab") {
        nav.select(args.value("tab", ""));
    } else if (action == "push") {
        nav.push(phone_entry(args));
    } else if (action == "back") {
        left = !nav.back();
    } else if (!action.empty()) {
        throw UserError("Acción de navegación desconocida: " + action);
    }
    stores.session.set(kPhoneStackKey, nav.saved(owner, core::millis_of(shell.clock())).dump());

    const Json& top = nav.top();
    const std::string view = top["view"];
    Json entry = view == kHomeView || view == "ADMIN_DASHBOARD" ? Json{{"view", view}, {"render", true}}
                                                                : open_view(user, shell.deviceClass, view);
    for (const char* key : {"screen", "id"}) {
        if (top.contains(key)) entry[key] = top[key];
    }
    if (entry["render"].get<bool>() && view != kHomeView && view != "ADMIN_DASHBOARD")
        stores.session.set(kCurrentViewKey, view);
    Json tabs = Json::array();
    for (const auto& t : nav.tabs()) tabs.push_back({{"id", t.id}, {"label", t.label}, {"view", t.view}});
    answer["tabs"] = tabs;
    answer["activeTab"] = nav.active_tab();
    answer["entry"] = entry;
    answer["canBack"] = nav.can_back();
    answer["left"] = left;
    return answer;
}

// "ACTIVE", "ENDED" or "OTHER_USER" for the signed-in window; an ended session signs it out.
core::Json session_check(Stores stores, ShellState& shell) {
    using core::Json;

    std::optional<std::string> signed_in;
    if (shell.user) signed_in = shell.user->value("id", "");
    const auto saved = read_session(stores.db, stores.settings, core::millis_of(shell.clock()));
    const std::string_view status = session_status(signed_in, saved);
    if (status == "ENDED" && shell.user) {
        shell.user.reset();
        stores.session.remove(kCurrentViewKey);
    }
    return std::string(status);
}

// Leaving the session on this device. A ticket with lines is never left behind.
core::Json logout_answer(Stores stores, ShellState& shell, bool force) {
    using core::Json;

    if (auto refusal = logout_refusal(shell, force)) return *refusal;
    end_local_session(stores.db, stores.settings);
    shell.user.reset();
    stores.session.remove(kCurrentViewKey);
    stores.settings.remove(kActiveTenantKey);
    shell.loggedOut();
    return {{"loggedOut", true}};
}

// The home of the signed-in user in the store in use, filtered by `search`.
core::Json home_answer(Stores stores, ShellState& shell, const std::string& search) {
    const UserAccess user = user_access_from(require_session(shell).user);
    const auto tenant =
        stores.db.read({"tenants"}, [&](store::Transaction& tx) { return tx.get("tenants", shell.activeTenantId); });
    const Business business = tenant ? business_from(*tenant) : Business{};
    core::Json out =
        home_view(user, business, shell.deviceClass, layout_mode(stores.settings.get(kLayoutKey)),
                  shell.activeShift().has_value(), search, [&] { return shell.badges(shell.activeTenantId); });
    // Who may see the sales sees how many documents wait to be sent.
    const int pending = may_render(user, shell.deviceClass, "SALES") ? shell.sunatPending(shell.activeTenantId) : 0;
    out["sunatPending"] = pending > 0 ? core::Json{{"text", "SUNAT pendientes"}, {"count", pending}} : core::Json();
    return out;
}

// What opening a view shows: the module, or the restricted panel; the view opened is
// remembered for the running window.
core::Json open_view_answer(Stores stores, ShellState& shell, const std::string& view, const std::string& window) {
    const std::optional<UserAccess> user = signed_in_access(shell);
    core::Json answer =
        view == kHomeView ? core::Json{{"view", view}, {"render", true}} : open_view(user, shell.deviceClass, view);
    if (answer["render"].get<bool>()) remember_view(stores.session, shell, view, window);
    return answer;
}

std::string checked_layout_mode(const std::string& mode) {
    if (mode != "classic" && mode != "varek") throw UserError("Diseño de inicio desconocido: " + mode);
    return mode;
}

// One line each, tagged [ui]: a message cannot forge further lines.
std::string ui_log_line(std::string_view message) {
    std::string line(message.substr(0, 2000));
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return line;
}

void write_ui_log(const std::string& level, const std::string& message) {
    const std::string line = ui_log_line(message);
    if (level == "warn" || level == "error") {
        log::warn("ui", line);
    } else if (level == "debug") {
        log::debug("ui", line);
    } else {
        log::info("ui", line);
    }
}

void register_commands(core::CommandTable& table, const Environment& env, Stores stores, ShellState& shell) {
    using core::Arg;
    using core::ArgType;
    using core::Json;
    using core::Runs;

    table.add("shell.info", {}, Runs::OnLoop, [env](const Json&) {
        return Json{
            {"name", product::kName},   {"version", product::kVersion},     {"identifier", product::kIdentifier},
            {"platform", env.platform}, {"dataDir", env.data_dir.string()},
        };
    });

    // The start of the application once the interface is up: the businesses on this device,
    // the one in use and the saved session's user; the gate says which screen comes next.
    // No cloud login exists on the device yet, so a manager's saved session does not stand.
    table.add("shell.start", {{"window", ArgType::Text, false}}, Runs::OnLoop, [env, stores, &shell](const Json& args) {
        return start_answer(env, stores, shell, args.value("window", ""));
    });

    table.add("shell.workStores", {}, Runs::OnLoop,
              [stores, &shell](const Json&) { return work_stores_answer(stores, shell); });
    table.add("shell.useStore", {{"storeId", ArgType::Text}}, Runs::OnLoop,
              [stores, &shell](const Json& args) { return use_store_answer(stores, shell, args["storeId"]); });

    table.add("shell.home", {{"search", ArgType::Text, false}}, Runs::OnLoop,
              [stores, &shell](const Json& args) { return home_answer(stores, shell, args.value("search", "")); });

    table.add("shell.setLayout", {{"mode", ArgType::Text}}, Runs::OnLoop, [stores](const Json& args) -> Json {
        const std::string mode = checked_layout_mode(args["mode"]);
        stores.settings.set(kLayoutKey, mode);
        return mode;
    });

    // What opening a view shows: the module, or the restricted panel. The view opened is
    // remembered for the running window.
    table.add("shell.openView", {{"view", ArgType::Text}, {"window", ArgType::Text, false}}, Runs::OnLoop,
              [stores, &shell](const Json& args) {
                  return open_view_answer(stores, shell, args["view"], args.value("window", ""));
              });

    // The window's form factor, and on a phone its tabs and where it stands. `action` moves
    // the phone's navigation: "tab" (`tab`), "push" (`view`, `screen`?, `id`?) or "back"; the
    // stacks are kept in the session store for the window.
    table.add("shell.phone",
              {{"platform", ArgType::Text},
               {"coarsePointer", ArgType::Boolean, false},
               {"width", ArgType::Integer, false},
               {"height", ArgType::Integer, false},
               {"action", ArgType::Text, false},
               {"tab", ArgType::Text, false},
               {"view", ArgType::Text, false},
               {"screen", ArgType::Text, false},
               {"id", ArgType::Text, false}},
              Runs::OnLoop, [stores, &shell](const Json& args) { return phone_answer(stores, shell, args); });

    // Checked by a signed-in window every 30 seconds: an ended session logs the window out,
    // another user's session reloads it.
    table.add("shell.sessionCheck", {}, Runs::OnLoop,
              [stores, &shell](const Json&) -> Json { return session_check(stores, shell); });

    // Leaving the session on this device. A ticket with lines is never left behind.
    table.add("shell.logout", {{"force", ArgType::Boolean, false}}, Runs::OnLoop,
              [stores, &shell](const Json& args) { return logout_answer(stores, shell, args.value("force", false)); });

    // The interface's diagnostic lines join the program's, tagged [ui]. One line each: a
    // message cannot forge further lines.
    table.add("shell.log", {{"level", ArgType::Text}, {"message", ArgType::Text}}, Runs::OnLoop, [](const Json& args) {
        write_ui_log(args["level"], args["message"]);
        return Json(nullptr);
    });

    // The click-to-chat link for a customer's or supplier's mobile number; null when the
    // number cannot receive WhatsApp messages, so the screen offers no link.
    table.add("shell.whatsappLink", {{"phone", ArgType::Text}, {"message", ArgType::Text}}, Runs::OnLoop,
              [](const Json& args) -> Json {
                  auto link = core::whatsapp_link(args["phone"].get<std::string>(), args["message"].get<std::string>());
                  if (!link) return nullptr;
                  return *link;
              });
}

}  // namespace tiquel::shell
