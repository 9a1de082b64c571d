#pragma once
// The record exchange: the rows a device pushes, the table reads it pulls (in the query style
// of a PostgREST API) and a waiter device's narrower pages.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/caller.hpp"
#include "context.hpp"

namespace tiquel::cloud {

struct HttpAnswer {
    int status = 200;
    std::string body;  // JSON
    std::map<std::string, std::string> headers;
};

struct ReadRequest {
    std::string table;
    std::vector<std::pair<std::string, std::string>> params;  // the query string, in order
    bool count_exact = false;
    bool head = false;
};

// Stores a record the cloud itself writes (its `id` names it) as the next version in `tenant`:
// devices download it like any record of the store.
void write_cloud_record(Tx& tx, const std::string& tenant, const std::string& entity, const nlohmann::json& data,
                        std::int64_t now);

class RecordExchange {
public:
    explicit RecordExchange(CloudContext& ctx) : ctx_(ctx) {}

    HttpAnswer read_table(const Caller& caller, const ReadRequest& request);
    nlohmann::json push(const Caller& caller, const nlohmann::json& params);
    nlohmann::json waiter_page(const Caller& caller, const nlohmann::json& params);
    nlohmann::json waiter_count(const Caller& caller, const nlohmann::json& params);

private:
    CloudContext& ctx_;
};

}  // namespace tiquel::cloud
