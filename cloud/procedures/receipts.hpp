#pragma once
// The public receipt link (/b/<token>): a sale's receipt as a page and as a PDF, for whoever
// holds the link.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context.hpp"

namespace tiquel::documents {
struct ReceiptModel;
}

namespace tiquel::cloud {

class PublicReceipts {
public:
    explicit PublicReceipts(CloudContext& ctx) : ctx_(ctx) {}

    // Nothing for an unknown token.
    std::optional<std::string> page(const std::string& token);
    std::optional<std::vector<std::uint8_t>> pdf(const std::string& token);

private:
    std::optional<documents::ReceiptModel> receipt(const std::string& token);

    CloudContext& ctx_;
};

// A receipt link's token as the till makes it: 22 characters of base64url.
bool valid_receipt_token(std::string_view token);

}  // namespace tiquel::cloud
