/*
 * Reads the user's id, name and role from the stored record on each call, keeping no copies.
 */
#include "shell/session.hpp"

#include "core/fields.hpp"

namespace tiquel::shell {

std::string Session::userId() const { return core::text_of(user, "id"); }
std::string Session::userName() const { return core::text_of(user, "name"); }
std::string Session::role() const { return core::text_of(user, "role"); }

}  // namespace tiquel::shell
