/*
 * Fills a store with sample businesses and their sample records, so that the program has something
 * to show and sell from. The data sits in static tables of plain structs, which two entry points
 * turn into JSON records and write through a Transaction. Tenants go in first, because the
 * catalogue step skips a demo tenant whose record is absent. Both steps look for existing records
 * before writing, so running them again doesn't duplicate what is there. Each step is a single
 * write transaction, so an exception part-way leaves none of that step's records behind.
 */
#include "store/demo_data.hpp"

#include <vector>

#include "access/password.hpp"
#include "core/clock.hpp"
#include "core/random.hpp"
#include "store/database.hpp"
#include "records/roles.hpp"

namespace tiquel::store {
namespace {

// One sample business, held as pointers to string literals, which live as long as the program. The
// table is filled by position, so a new field must go in the same place in the struct and in each
// entry.
struct DemoTenant {
    const char* id;
    const char* business;
    const char* trade;
    const char* type;
    const char* address;
    const char* city;
    const char* phone;
    const char* slogan;
    // Copied into the record's activeModules. The length differs between tenants, hence a vector
    // rather than a fixed array.
    std::vector<const char*> modules;
    const char* ruc;  // a RUC with a valid check digit (the demonstration is a sandbox)
};

// The list is built on the first call and then shared by both entry points, so the ids under which
// tenants are stored are the same ones the catalogue later looks up. The returned reference stays
// valid until the program ends.
const std::vector<DemoTenant>& demo_tenants() {
    static const std::vector<DemoTenant> tenants = {
        {"tenant-demo-001",
         "PANIFICADORA EL TRIGAL S.A.C.",
         "Panadería El Trigal",
         "PANADERIA",
         "Av. Grau 345, Barranco",
         "Lima",
         "014771234",
         "El pan de cada día, recién horneado",
         {"PRODUCTION", "WASTE", "CRM", "FIADOS", "INVENTORY", "RECEPTION", "SUPPLIERS", "PURCHASE_ORDERS"},
         "20601234565"},
        {"tenant-demo-002",
         "PANADERIA SANTA ROSA E.I.R.L.",
         "Panadería Santa Rosa",
         "PANADERIA",
         "Jr. Junín 812, Cercado",
         "Arequipa",
         "054221133",
         "Tradición arequipeña desde 1985",
         {"PRODUCTION", "WASTE", "INVENTORY"},
         "20456789120"},
        {"tenant-demo-003",
         "DULCE TENTACION S.A.C.",
         "Pastelería Dulce Tentación",
         "PANADERIA",
         "Calle Las Begonias 450, San Isidro",
         "Lima",
         "012223344",
         "Tortas para cada ocasión",
         {"PRODUCTION", "CRM", "INVENTORY"},
         "20555123451"},
        {"tenant-demo-ferreteria",
         "FERRETERIA EL MARTILLO S.R.L.",
         "Ferretería El Martillo",
         "FERRETERIA",
         "Av. Túpac Amaru 1550, Comas",
         "Lima",
         "015378899",
         "Herramientas y materiales para su obra",
         {"INVENTORY", "RECEPTION", "SUPPLIERS", "PURCHASE_ORDERS", "CRM", "FIADOS"},
         "20609988771"},
    };
    return tenants;
}

// One sample product, independent of any tenant: ids, tenant and timestamps are added when it is
// written. Stock is fractional because goods in KG can be held in part units, such as 40.5 kg of
// nails.
struct DemoProduct {
    const char* name;
    const char* category;
    double price;
    double cost;
    double stock;
    const char* unit;
    const char* barcode;  // nullptr: none
    bool produced;
    // Last and defaulted, so entries without it can simply stop after the produced flag. When
    // present it must be a valid JSON object, since it is parsed and merged into the record; a
    // parse error would roll back the whole catalogue.
    const char* extra = nullptr;  // further fields, as JSON
};

// Picks the list by business type. Only FERRETERIA has its own; any other type falls through to
// the bakery goods, so a new type added to the tenants needs a branch here or it will sell bread.
std::vector<DemoProduct> products_for(const std::string& type) {
    if (type == "FERRETERIA") {
        return {{"Martillo de uña 16 oz", "Herramientas", 28.90, 17.50, 12, "UND", "7750885001234", false},
                {"Clavos de 2\" (kg)", "Clavos", 7.50, 4.80, 40.5, "KG", nullptr, false},
                {"Cemento Sol 42.5 kg", "Construcción", 29.50, 25.10, 60, "BOLSA", "7751234000018", false},
                {"Fierro corrugado 1/2\"", "Construcción", 42.00, 35.70, 80, "VARILLA", nullptr, false},
                {"Cinta aislante 3M", "Electricidad", 4.50, 2.30, 35, "ROLL", "7750011122233", false},
                {"Pintura látex blanco 1 gl", "Pinturas", 39.90, 27.00, 18, "UND", "7750022233344", false}};
    }
    return {{"Pan francés", "Panes", 0.20, 0.08, 300, "UND", nullptr, true},
            {"Pan ciabatta", "Panes", 0.50, 0.20, 120, "UND", nullptr, true},
            {"Croissant de mantequilla", "Pan Dulce", 3.50, 1.40, 40, "UND", nullptr, true},
            {"Torta de chocolate (porción)", "Pastelería", 8.00, 3.20, 24, "UND", nullptr, true},
            {"Empanada de carne", "Bocaditos", 5.50, 2.30, 30, "UND", nullptr, true},
            {"Inca Kola 500 ml", "Bebidas", 3.00, 2.10, 48, "UND", "7751271001014", false,
             R"({"packagings": [{"id": "pk-six-inca", "name": "Paquete", "unitsPerPackage": 6, "price": 16.50,
                                 "barcode": "17751271001011"}]})"},
            {"Leche Gloria 400 g", "Lácteos", 4.20, 3.40, 36, "UND", "7751271012345", false},
            {"Queso fresco", "Lácteos", 18.90, 13.50, 6.5, "KG", "2000000000015", false, R"({"saleMode": "QUANTITY"})"},
            {"Café pasado", "Desayunos", 3.00, 0.90, 0, "UND", nullptr, true,
             R"({"isMenuItem": true, "saleMode": "SIZES", "packagings": [
                 {"id": "sz-chico-cafe", "name": "Chico", "unitsPerPackage": 1, "price": 3.00},
                 {"id": "sz-grande-cafe", "name": "Grande", "unitsPerPackage": 1, "price": 4.50}]})"}};
}

// Takes the record by value, so the caller's copy is untouched and a temporary can be moved in.
// Both times get the same text, which marks a record as never changed since creation, and any such
// fields already in the record are overwritten.
Json stamp(Json record, const std::string& now) {
    record["createdAt"] = now;
    record["updatedAt"] = now;
    return record;
}

}  // namespace

// Acts only on a store without tenants. A single existing tenant, demo or not, is enough to leave
// the table as it is, so a partly present demo set is not completed.
void add_demo_tenants(Database& db) {
    db.write({"tenants"}, [](Transaction& tx) {
        if (tx.count("tenants") > 0) return;
        const std::string now = core::now_iso();
        for (const auto& t : demo_tenants()) {
            // Starts as an explicit array because a default Json is null: a tenant with no modules
            // would otherwise be stored with null instead of an empty list.
            Json modules = Json::array();
            for (auto m : t.modules) modules.push_back(m);
            // The nested braces become a JSON object only because each inner pair begins with a
            // string; one entry of another shape would turn the whole list into an array.
            tx.put("tenants", stamp({{"id", t.id},
                                     {"businessName", t.business},
                                     {"tradeName", t.trade},
                                     {"taxId", t.ruc},
                                     {"address", t.address},
                                     {"city", t.city},
                                     {"phone", t.phone},
                                     {"ticketSlogan", t.slogan},
                                     {"ticketFooter", "¡Gracias por su compra!"},
                                     {"paperWidth", "80mm"},
                                     {"businessType", t.type},
                                     {"currencySymbol", "S/"},
                                     {"activeModules", modules},
                                     {"isBranch", false},
                                     {"cashRoundingInFavour", true}},
                                    now));
        }
    });
}

// Adds products, raw materials, a recipe, customers and users to the demo tenants found in the
// store. Emptiness is checked per tenant and per table, so a tenant with its own products but no
// customers still receives the sample customers.
void add_demo_catalogue(Database& db) {
    // The list names each table the work below reads or writes; a table newly used there has to be
    // added here too. If a transaction is already open, this one joins it, and these tables must
    // then be among the outer ones.
    db.write(
        {"tenants", "products", "rawMaterials", "recipes", "recipeIngredients", "customers", "users"},
        [](Transaction& tx) {
            // Read once, so the records stamped in this run carry the same time.
            const std::string now = core::now_iso();
            for (const auto& t : demo_tenants()) {
                if (!tx.get("tenants", t.id)) continue;
                // equals returns a reference to the temporary Query, and plain auto copies it.
                // Declaring this as a reference would leave it dangling after the statement.
                const auto of_tenant = Query::where("tenantId").equals(t.id);
                // Filled only when products are created in this run, and read further down to link
                // the recipe to its product. If the tenant already had products it stays empty,
                // and no recipe is written.
                std::vector<std::pair<std::string, std::string>> made;  // name -> id
                if (tx.count("products", of_tenant) == 0) {
                    for (const auto& p : products_for(t.type)) {
                        const std::string id = core::new_uuid();
                        made.emplace_back(p.name, id);
                        // A missing barcode is stored as null, and a null field is kept out of
                        // indexes, so products without a code don't appear under a shared value.
                        // The unit is compared as std::string, since comparing the char pointers
                        // would not compare the text. Cheese in KG may be sold in fractions,
                        // cement in BOLSA may not.
                        Json record = {{"id", id},
                                       {"tenantId", t.id},
                                       {"name", p.name},
                                       {"category", p.category},
                                       {"price", p.price},
                                       {"costPrice", p.cost},
                                       {"currentStock", p.stock},
                                       {"barcode", p.barcode ? Json(p.barcode) : Json(nullptr)},
                                       {"isProducedInHouse", p.produced},
                                       {"unit", p.unit},
                                       {"allowFractionalSale", std::string(p.unit) == "KG"}};
                        // Merges before stamping and replaces fields of the same name, so an extra
                        // object can override a basic field as well as add new ones such as
                        // packagings or saleMode.
                        if (p.extra) record.update(Json::parse(p.extra));
                        tx.put("products", stamp(std::move(record), now));
                    }
                }
                const bool bakery = std::string(t.type) == "PANADERIA";
                // The recipe is nested in this block because it needs the ids of raw materials
                // created just now. It is therefore written only when products and raw materials
                // were both empty for the tenant.
                if (bakery && tx.count("rawMaterials", of_tenant) == 0) {
                    struct Raw {
                        const char* name;
                        const char* unit;
                        double stock, min, cost;
                    };
                    const Raw raws[] = {{"Harina de trigo", "KG", 150, 50, 2.80},
                                        {"Mantequilla", "KG", 20, 5, 24.00},
                                        {"Azúcar rubia", "KG", 40, 10, 3.90},
                                        {"Levadura fresca", "KG", 5, 1, 12.50}};
                    // Ids in the order of raws; the recipe lines refer to them by position, so
                    // reordering raws means changing those indexes as well.
                    std::vector<std::string> raw_ids;
                    for (const auto& r : raws) {
                        raw_ids.push_back(core::new_uuid());
                        tx.put("rawMaterials", stamp({{"id", raw_ids.back()},
                                                      {"tenantId", t.id},
                                                      {"name", r.name},
                                                      {"category", "Insumos"},
                                                      {"unitOfMeasure", r.unit},
                                                      {"currentStock", r.stock},
                                                      {"minStockAlert", r.min},
                                                      {"costPerUnit", r.cost}},
                                                     now));
                    }
                    // Found by its display name, which must match the entry in the product list
                    // exactly. If the product is renamed in only one place, the recipe is silently
                    // left out.
                    const auto croissant = std::find_if(made.begin(), made.end(),
                                                        [](auto& m) { return m.first == "Croissant de mantequilla"; });
                    if (croissant != made.end() && tx.count("recipes", of_tenant) == 0) {
                        const std::string recipe_id = core::new_uuid();
                        // Position in raw_ids, name, unit, quantity for the whole batch, and cost
                        // of that quantity. The cost is quantity times the raw material's unit
                        // cost: 0.5 kg of butter at 24.00 gives 12.00, and 0.1 kg of sugar at 3.90
                        // gives 0.39. These are typed in, not computed, so a changed raw price
                        // must be carried over by hand.
                        const std::tuple<std::size_t, const char*, const char*, double, double> lines[] = {
                            {0, "Harina de trigo", "KG", 1.0, 2.80},
                            {1, "Mantequilla", "KG", 0.5, 12.00},
                            {2, "Azúcar rubia", "KG", 0.1, 0.39}};
                        Json ingredients = Json::array();
                        for (const auto& [raw, name, unit, qty, cost] : lines) {
                            Json row = {
                                {"id", core::new_uuid()},  {"recipeId", recipe_id}, {"rawMaterialId", raw_ids[raw]},
                                {"rawMaterialName", name}, {"unitOfMeasure", unit}, {"quantityRequired", qty},
                                {"costImpact", cost}};
                            // Each line is stored twice with the same id: as its own row here, and
                            // inside the recipe's ingredients. An edit to the row's fields reaches
                            // both because both come from the same object.
                            tx.put("recipeIngredients", row);
                            ingredients.push_back(row);
                        }
                        // Written after the loop because it embeds the finished lines. The batch
                        // costs 2.80 + 12.00 + 0.39 = 15.19, and divided by a yield of 20 units
                        // that is about 0.76 each, the estimatedUnitCost below.
                        tx.put(
                            "recipes",
                            stamp({{"id", recipe_id},
                                   {"tenantId", t.id},
                                   {"productId", croissant->second},
                                   {"productName", croissant->first},
                                   {"yieldQuantity", 20},
                                   {"yieldUnit", "UND"},
                                   {"instructions", "Laminar la masa con la mantequilla, cortar y hornear a 180 °C."},
                                   {"ingredients", ingredients},
                                   {"estimatedUnitCost", 0.76}},
                                  now));
                    }
                }
                // Applies to each demo tenant, whatever its trade: one retail and one wholesale
                // customer, both written under this single check.
                if (tx.count("customers", of_tenant) == 0) {
                    tx.put("customers", stamp({{"id", core::new_uuid()},
                                               {"tenantId", t.id},
                                               {"name", "María Quispe Huamán"},
                                               {"customerType", "RETAIL"},
                                               {"phone", "987654321"},
                                               {"documentNumber", "45678912"},
                                               {"creditLimit", 200},
                                               {"currentBalance", 0}},
                                              now));
                    tx.put("customers", stamp({{"id", core::new_uuid()},
                                               {"tenantId", t.id},
                                               {"name", "Restaurante La Buena Mesa S.A.C."},
                                               {"customerType", "WHOLESALE"},
                                               {"phone", "912345678"},
                                               {"documentNumber", "20512345671"},
                                               {"creditLimit", 1500},
                                               {"currentBalance", 0}},
                                              now));
                }
                // Only the first demo tenant gets accounts, one for each of five roles; the others
                // are left without users.
                if (std::string(t.id) == "tenant-demo-001" && tx.count("users", of_tenant) == 0) {
                    struct DemoUser {
                        const char* email;
                        const char* name;
                        const char* role;
                    };
                    const DemoUser users[] = {{"admin@eltrigal.pe", "Rosa Mendoza", "ADMIN"},
                                              {"supervisor@eltrigal.pe", "Jorge Salazar", "SUPERVISOR"},
                                              {"caja@eltrigal.pe", "Lucía Torres", "CASHIER"},
                                              {"panadero@eltrigal.pe", "Pedro Ccori", "BAKER"},
                                              {"mozo@eltrigal.pe", "Diego Ramos", "WAITER"}};
                    for (const auto& u : users) {
                        const std::string role = u.role;
                        // The role decides the iteration count passed to the hash: manager roles
                        // use kNewHashIterations, the rest kDefaultIterations. The hash is
                        // computed per user inside the open transaction, so the transaction lasts
                        // at least as long as the hashing.
                        const bool manager = is_manager_role(role);
                        const auto hashed = access::hash_password(
                            kDemoPassword, manager ? access::kNewHashIterations : access::kDefaultIterations);
                        // Hash and salt come from the same call and must be stored together,
                        // because a password can't be checked against the hash without the salt
                        // that produced it.
                        tx.put("users", stamp({{"id", core::new_uuid()},
                                               {"tenantId", t.id},
                                               {"name", u.name},
                                               {"email", u.email},
                                               {"role", role},
                                               {"passwordHash", hashed.hash},
                                               {"salt", hashed.salt}},
                                              now));
                    }
                }
            }
        });
}

}  // namespace tiquel::store
