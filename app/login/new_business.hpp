#pragma once
// A shop owner's first step on a new device: their cloud account (created, or the existing
// one when the password matches), the business registered in the cloud, this device made its
// first till, and the business and its administrator written on the device in one
// transaction; then the owner is signed in.
#include <string>

#include <nlohmann/json.hpp>

namespace tiquel::login {

struct NewBusiness {
    std::string ownerName, email, password;
    std::string businessName;  // legal name, upper case
    std::string tradeName;
    std::string taxId;  // 11 digits or empty
    std::string address;
    std::string paperWidth = "80mm";
    std::string businessType = "GENERAL";
};

// The form's fields checked and normalised; UserError with the first problem.
NewBusiness checked_new_business(const nlohmann::json& form);

// The records written on the device: the business's first store and its administrator (the
// password's hash already made).
nlohmann::json new_tenant_record(const NewBusiness& b, const std::string& tenant_id, const std::string& now_iso);
nlohmann::json new_owner_record(const NewBusiness& b, const std::string& user_id, const std::string& tenant_id,
                                const std::string& hash, const std::string& salt, const std::string& now_iso);

}  // namespace tiquel::login
