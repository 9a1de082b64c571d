#pragma once
// What the billing service builds a sale's electronic document from: the document request of a
// BOLETA or FACTURA (its customer block and lines), and the credit note request of a cancelled
// one. Built from the stored sale; a sale that cannot make a document is refused with the rule's
// own words.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tiquel::einvoice {

using Json = nlohmann::json;

// The Lima date (YYYY-MM-DD) and time (HH:MM:SS) of a stored instant; nothing for another text.
std::optional<std::pair<std::string, std::string>> limaDateTime(const std::string& iso);

// {document_type, document_number, name} of the sale's customer, checked as the counter checks it.
Json documentCustomer(const Json& sale);

// The document request of a sale and its items (`items` empty: the sale's own "items").
Json documentRequest(const Json& sale, const std::vector<Json>& items = {});

// The cancellation a credit note answers: its number, when and why.
struct Cancellation {
    std::string series;
    long long correlative = 0;
    std::string cancelledAt;  // ISO-8601 UTC
    std::string reason;
};
Json creditNoteRequest(const Json& sale, const std::vector<Json>& items, const Cancellation& cancellation);

}  // namespace tiquel::einvoice
