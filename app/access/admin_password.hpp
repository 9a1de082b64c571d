#pragma once
// Whether a typed password is a given user's: the consent a manager gives by typing theirs
// at the till, and the administrator's own before editing staff. Callers hand in the user's
// record read fresh from the local store; the answer comes back on the loop.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/async.hpp"

namespace tiquel::access {

enum class PasswordVerdict { Yes, No, Error };

using PasswordCheck = std::function<void(const nlohmann::json& user, const std::string& password,
                                         std::function<void(PasswordVerdict)> done)>;

// Only the hash kept on this device, computed on `background`: for programs without a cloud
// login and for tests.
PasswordCheck local_password_check(core::Background background);

}  // namespace tiquel::access
