#pragma once
// The home screen as the interface draws it: the tiles of the chosen layout, each with
// whether it opens and why not; and what opening a view shows.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/modules.hpp"

namespace tiquel::shell {

inline constexpr std::string_view kLayoutKey = "kadeno_ui_layout_mode";
inline constexpr std::string_view kCurrentViewKey = "panetro_current_view";

// "varek" (areas) unless the setting says "classic".
std::string_view layout_mode(const std::optional<std::string>& setting);

// Counts that ask for attention on the fiados and repair-order tiles.
struct HomeBadges {
    int fiados = 0;
    int serviceOrders = 0;
};
// "" for none, the count up to 9, then "9+".
std::string badge_text(int count);

// The counts are taken only when a tile that shows them is in the view (a search may leave
// them out). `search` filters the classic grid by name (case-insensitive); with no match the view
// carries the text to show instead.
nlohmann::json home_view(const UserAccess& user, const Business& business, std::string_view device_class,
                         std::string_view layout, bool shift_open, std::string_view search = {},
                         const std::function<HomeBadges()>& badges = {});

// {view, label, render: true} or {view, render: false, restricted: {title, text, button}}.
nlohmann::json open_view(const std::optional<UserAccess>& user, std::string_view device_class, std::string_view view);

}  // namespace tiquel::shell
