#pragma once
// How the sales screen tells where each electronic document stands: its label and help, the
// days left to send it, and the banner over the day's list.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tiquel::einvoice {

struct DocumentStatus {
    std::string label, help;
    std::string tone;  // ok, info, warning, expired, error
};

// The status of a sale that has `sunatStatus` (nothing to show otherwise: `label` empty);
// `today` is Lima's day (YYYY-MM-DD).
DocumentStatus documentStatus(const nlohmann::json& sale, std::string_view today);

// The banner's sentences for the sales shown: expired, due today or tomorrow, rejected.
std::vector<std::string> statusBanner(const std::vector<nlohmann::json>& sales, std::string_view today);

}  // namespace tiquel::einvoice
