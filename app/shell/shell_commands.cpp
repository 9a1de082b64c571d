#include "shell/shell_commands.hpp"

#include "core/commands.hpp"
#include "core/links.hpp"
#include "core/log.hpp"
#include "core/product.hpp"

namespace tiquel::shell {

void register_commands(core::CommandTable& table, const Environment& env) {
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
