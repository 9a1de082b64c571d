#pragma once
// "Productos & Precios": the store's products listed page by page, and the product form
// saved in one transaction.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace tiquel::core {
class CommandTable;
}
namespace tiquel::store {
class Database;
}

namespace tiquel::catalog {

using Json = nlohmann::json;

// Who edits and where; throws a UserError when nobody is signed in.
struct Editor {
    std::string tenantId;
    Json user;
    std::string deviceClass;
};

class CatalogCommands {
public:
    CatalogCommands(store::Database& db, std::function<Editor()> editor) : db_(db), editor_(std::move(editor)) {}
    void register_commands(core::CommandTable& table);

    Json list(const std::string& text, std::size_t offset);
    Json form(const std::string& id);
    Json components(const std::string& text);
    Json save(const Json& form);

private:
    Editor allowed(bool combo = false);

    store::Database& db_;
    std::function<Editor()> editor_;
};

}  // namespace tiquel::catalog
