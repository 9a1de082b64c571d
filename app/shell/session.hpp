#pragma once
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tiquel::shell {

// Who is signed in and where: the user's record as stored, the store in use, the device's
// class and, on a till, its identity and approved name (no id where the device has none).
struct Session {
    std::string tenantId;
    nlohmann::json user;
    std::string deviceClass = "POS";
    std::optional<std::string> terminalId = std::nullopt;
    std::string terminalName = {};

    std::string userId() const;
    std::string userName() const;
    std::string role() const;
};

// The session a command acts in; throws a UserError when nobody is signed in.
using SessionSource = std::function<Session()>;

inline constexpr const char* kSignInFirstText = "Inicie sesión para abrir los módulos.";

}  // namespace tiquel::shell
