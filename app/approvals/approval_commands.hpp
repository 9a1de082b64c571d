#pragma once
// The screens' side of consent: the header's bell (requests to decide, or one's own to
// follow), and the administrator's panels of the staff screen (the 4-digit code, the cashier
// permissions). Who acts and where comes from the session, never from the screen.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "approvals/approvals.hpp"
#include "shell/session.hpp"

namespace tiquel::core {
class CommandTable;
}

namespace tiquel::approvals {

class ApprovalCommands {
public:
    ApprovalCommands(store::Database& db, Approvals& approvals, shell::SessionSource session,
                     core::Clock clock = core::wall_clock())
        : db_(db), approvals_(approvals), session_(std::move(session)), clock_(std::move(clock)) {}
    void register_commands(core::CommandTable& table);

    // Administrators: every pending request of the business, oldest first, to decide. Others:
    // their own requests of the last 12 hours, newest first. The badge as the header shows it.
    Json bell();
    Json decide(const std::string& requestId, bool approve, const std::string& note);
    Json codePanel();
    Json generateCode();
    Json permissions();
    Json savePermission(const std::string& action, const std::string& policy);

private:
    Actor actor(const shell::Session& s) const;
    shell::Session administrator();

    store::Database& db_;
    Approvals& approvals_;
    shell::SessionSource session_;
    core::Clock clock_;
};

// "9+" above nine; nothing at zero.
std::string badge_text(std::size_t count);
// "Cambia en 4:05. Una caja sin conexion conserva este codigo hasta que vuelva a sincronizar."
std::string code_change_text(int seconds_left);

}  // namespace tiquel::approvals
