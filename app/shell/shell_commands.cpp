#include "shell/shell_commands.hpp"

#include "core/clock.hpp"
#include "core/commands.hpp"
#include "core/links.hpp"
#include "core/log.hpp"
#include "core/product.hpp"
#include "shell/boot.hpp"
#include "shell/modules.hpp"
#include "store/settings.hpp"

namespace tiquel::shell {

namespace {

nlohmann::json business_view(const nlohmann::json& tenant) {
    return {{"id", tenant.value("id", "")},
            {"tradeName", tenant.value("tradeName", tenant.value("businessName", ""))},
            {"businessType", tenant.value("businessType", "")},
            {"isBranch", tenant.value("isBranch", false)}};
}

}  // namespace

void register_commands(core::CommandTable& table, const Environment& env, Stores stores) {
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
    table.add("shell.start", {}, Runs::OnLoop, [env, stores](const Json&) {
        stores.settings.remove("kadeno_ui_theme_mode");  // there is one light theme
        const auto state = authentication_start(stores.db, stores.settings, std::nullopt, core::now_millis());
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
                    {"gate", state.user ? "SHELL" : "LOGIN"}};
    });

    // The interface's diagnostic lines join the program's, tagged [ui]. One line each: a
    // message cannot forge further lines.
    table.add("shell.log", {{"level", ArgType::Text}, {"message", ArgType::Text}}, Runs::OnLoop, [](const Json& args) {
        std::string line = args["message"].get<std::string>().substr(0, 2000);
        for (char& c : line) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
        }
        const std::string level = args["level"].get<std::string>();
        if (level == "warn" || level == "error") {
            log::warn("ui", line);
        } else if (level == "debug") {
            log::debug("ui", line);
        } else {
            log::info("ui", line);
        }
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
