#pragma once
// The home screen as the interface draws it: the tiles of the chosen layout, each with
// whether it opens and why not; and what opening a view shows.
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/modules.hpp"

namespace tiquel::shell {

inline constexpr std::string_view kLayoutKey = "kadeno_ui_layout_mode";
inline constexpr std::string_view kCurrentViewKey = "panetro_current_view";

// "varek" (areas) unless the setting says "classic".
std::string_view layout_mode(const std::optional<std::string>& setting);

// `search` filters the classic grid by name (case-insensitive); with no match the view
// carries the text to show instead.
nlohmann::json home_view(const UserAccess& user, const Business& business, std::string_view device_class,
                         std::string_view layout, bool shift_open, std::string_view search = {});

// {view, label, render: true} or {view, render: false, restricted: {title, text, button}}.
nlohmann::json open_view(const std::optional<UserAccess>& user, std::string_view device_class, std::string_view view);

}  // namespace tiquel::shell
