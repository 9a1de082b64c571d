/*
 * Gives the stored JSON documents named, typed fields. A view takes a document, puts an empty
 * object in place of anything that is not a JSON object, and reads and writes it through accessors
 * that the TQ_ macros generate, so the C++ name and the stored key are the same word. Fixed sets
 * are stored as text: a setter looks the text up in EnumTexts, and a getter searches the same
 * table and gives nothing for a text it lacks. Setters touch one field each and derive nothing, so
 * totals, times and statuses that belong together must be set together by the caller. A change
 * stays in the view's own document until the caller stores it.
 */
#pragma once
// The records shared across the program, as typed views over the stored documents. Which
// operation sets which field belongs to the owning domain; here are only names, types and
// the fixed value sets.
#include <array>

#include "records/roles.hpp"
#include "store/record_view.hpp"

namespace tiquel::store {

// ---- Fixed value sets -------------------------------------------------------------------

enum class Role { SuperAdmin, Admin, AreaManager, Supervisor, Cashier, Baker, Waiter };
// The position of an enumerator is not what gets stored, so the list may be reordered. The text
// may not be changed freely: records already holding the old one would read as no value.
enum class BusinessType {
    Panaderia,
    Bodega,
    Ferreteria,
    Cafeteria,
    Restaurante,
    Farmacia,
    Libreria,
    Tecnologia,
    Mecanica,
    General
};
enum class PaperWidth { Mm58, Mm80 };
enum class DocumentType { Boleta, Factura, NotaVenta, NotaCredito };
// Shared by sales, customer payments, cancellations and both sides of a payment method change, so
// a new method must make sense in each of those records.
enum class PaymentMethod { Cash, Yape, Card, Transfer, Credit, Mixed };
enum class SaleStatus { Completed, Cancelled };
enum class Currency { Pen, Usd };
enum class SunatStatus { PendienteEnvio, Enviado, Aceptado, Observado, Rechazado, Simulado, Excepcion };
enum class ShiftStatus { Open, Closed };
enum class MovementType { In, Out };
enum class CustomerType { Retail, Wholesale };
enum class ApprovalAction { CancelSale, ChangePayment, CashWithdrawal, OpeningMismatch, DeviceAccess, KioskExit };
// PENDING and FAILED are texts of OutboxStatus too, and PENDING and APPROVED of TerminalStatus. A
// stored text means something only together with the field it was read from; parse it with that
// field's enum.
enum class ApprovalStatus { Pending, Approved, Rejected, Applied, Failed };
enum class OutboxStatus { Signing, Pending, AwaitingResult, Done, Failed };
enum class TerminalStatus { Pending, Approved, Suspended, Revoked };
enum class Platform { Desktop, Android, Web };
enum class DeviceClass { Pos, Waiter };
// Binds Product::unit only: the units of RawMaterial, StockAdjustment and Recipe are free text and
// are not checked against this list.
enum class ProductUnit { Und, Kg, Lt, Gr, Pqte, Mtr, Pza, Roll, Box, Bolsa, Varilla };
enum class SaleMode { Sizes, Quantity };
enum class ComboType { Virtual, Armado };
enum class ItemType { Product, RawMaterial };
enum class NegativeStockPolicy { Allow, Block };
enum class SunatEnvironment { Beta, Produccion, Simulacion };

// Specializes EnumTexts for one enum. Braces do not shield commas from the preprocessor, so the
// pairs arrive split into many arguments and __VA_ARGS__ puts them back together. Nothing checks
// that the list is complete: an enumerator left out still compiles, but to_text gives an empty
// text for it and its setter then stores "". Each specialization has to stand before the records,
// whose TQ_ENUM accessors use it.
#define TQ_ENUM_TEXTS(E, ...)                                                     \
    template <>                                                                   \
    struct EnumTexts<E> {                                                         \
        static constexpr std::pair<E, std::string_view> values[] = {__VA_ARGS__}; \
    };
// Matching is exact, case included: "AREA_MANAGER" gives Role::AreaManager, while "area_manager"
// or a role added by a newer layout gives no value. The document keeps such a text unchanged, and
// roleText() still returns it.
TQ_ENUM_TEXTS(Role, {Role::SuperAdmin, "SUPERADMIN"}, {Role::Admin, "ADMIN"}, {Role::AreaManager, "AREA_MANAGER"},
              {Role::Supervisor, "SUPERVISOR"}, {Role::Cashier, "CASHIER"}, {Role::Baker, "BAKER"},
              {Role::Waiter, "WAITER"})
TQ_ENUM_TEXTS(BusinessType, {BusinessType::Panaderia, "PANADERIA"}, {BusinessType::Bodega, "BODEGA"},
              {BusinessType::Ferreteria, "FERRETERIA"}, {BusinessType::Cafeteria, "CAFETERIA"},
              {BusinessType::Restaurante, "RESTAURANTE"}, {BusinessType::Farmacia, "FARMACIA"},
              {BusinessType::Libreria, "LIBRERIA"}, {BusinessType::Tecnologia, "TECNOLOGIA"},
              {BusinessType::Mecanica, "MECANICA"}, {BusinessType::General, "GENERAL"})
TQ_ENUM_TEXTS(PaperWidth, {PaperWidth::Mm58, "58mm"}, {PaperWidth::Mm80, "80mm"})
TQ_ENUM_TEXTS(DocumentType, {DocumentType::Boleta, "BOLETA"}, {DocumentType::Factura, "FACTURA"},
              {DocumentType::NotaVenta, "NOTA_VENTA"}, {DocumentType::NotaCredito, "NOTA_CREDITO"})
TQ_ENUM_TEXTS(PaymentMethod, {PaymentMethod::Cash, "CASH"}, {PaymentMethod::Yape, "YAPE"},
              {PaymentMethod::Card, "CARD"}, {PaymentMethod::Transfer, "TRANSFER"}, {PaymentMethod::Credit, "CREDIT"},
              {PaymentMethod::Mixed, "MIXED"})
TQ_ENUM_TEXTS(SaleStatus, {SaleStatus::Completed, "COMPLETED"}, {SaleStatus::Cancelled, "CANCELLED"})
TQ_ENUM_TEXTS(Currency, {Currency::Pen, "PEN"}, {Currency::Usd, "USD"})
TQ_ENUM_TEXTS(SunatStatus, {SunatStatus::PendienteEnvio, "PENDIENTE_ENVIO"}, {SunatStatus::Enviado, "ENVIADO"},
              {SunatStatus::Aceptado, "ACEPTADO"}, {SunatStatus::Observado, "OBSERVADO"},
              {SunatStatus::Rechazado, "RECHAZADO"}, {SunatStatus::Simulado, "SIMULADO"},
              {SunatStatus::Excepcion, "EXCEPCION"})
TQ_ENUM_TEXTS(ShiftStatus, {ShiftStatus::Open, "OPEN"}, {ShiftStatus::Closed, "CLOSED"})
TQ_ENUM_TEXTS(MovementType, {MovementType::In, "IN"}, {MovementType::Out, "OUT"})
TQ_ENUM_TEXTS(CustomerType, {CustomerType::Retail, "RETAIL"}, {CustomerType::Wholesale, "WHOLESALE"})
TQ_ENUM_TEXTS(ApprovalAction, {ApprovalAction::CancelSale, "CANCEL_SALE"},
              {ApprovalAction::ChangePayment, "CHANGE_PAYMENT"}, {ApprovalAction::CashWithdrawal, "CASH_WITHDRAWAL"},
              {ApprovalAction::OpeningMismatch, "OPENING_MISMATCH"}, {ApprovalAction::DeviceAccess, "DEVICE_ACCESS"},
              {ApprovalAction::KioskExit, "KIOSK_EXIT"})
TQ_ENUM_TEXTS(ApprovalStatus, {ApprovalStatus::Pending, "PENDING"}, {ApprovalStatus::Approved, "APPROVED"},
              {ApprovalStatus::Rejected, "REJECTED"}, {ApprovalStatus::Applied, "APPLIED"},
              {ApprovalStatus::Failed, "FAILED"})
TQ_ENUM_TEXTS(OutboxStatus, {OutboxStatus::Signing, "SIGNING"}, {OutboxStatus::Pending, "PENDING"},
              {OutboxStatus::AwaitingResult, "AWAITING_RESULT"}, {OutboxStatus::Done, "DONE"},
              {OutboxStatus::Failed, "FAILED"})
TQ_ENUM_TEXTS(TerminalStatus, {TerminalStatus::Pending, "PENDING"}, {TerminalStatus::Approved, "APPROVED"},
              {TerminalStatus::Suspended, "SUSPENDED"}, {TerminalStatus::Revoked, "REVOKED"})
TQ_ENUM_TEXTS(Platform, {Platform::Desktop, "DESKTOP"}, {Platform::Android, "ANDROID"}, {Platform::Web, "WEB"})
TQ_ENUM_TEXTS(DeviceClass, {DeviceClass::Pos, "POS"}, {DeviceClass::Waiter, "WAITER"})
TQ_ENUM_TEXTS(ProductUnit, {ProductUnit::Und, "UND"}, {ProductUnit::Kg, "KG"}, {ProductUnit::Lt, "LT"},
              {ProductUnit::Gr, "GR"}, {ProductUnit::Pqte, "PQTE"}, {ProductUnit::Mtr, "MTR"},
              {ProductUnit::Pza, "PZA"}, {ProductUnit::Roll, "ROLL"}, {ProductUnit::Box, "BOX"},
              {ProductUnit::Bolsa, "BOLSA"}, {ProductUnit::Varilla, "VARILLA"})
TQ_ENUM_TEXTS(SaleMode, {SaleMode::Sizes, "SIZES"}, {SaleMode::Quantity, "QUANTITY"})
TQ_ENUM_TEXTS(ComboType, {ComboType::Virtual, "VIRTUAL"}, {ComboType::Armado, "ARMADO"})
TQ_ENUM_TEXTS(ItemType, {ItemType::Product, "PRODUCT"}, {ItemType::RawMaterial, "RAW_MATERIAL"})
TQ_ENUM_TEXTS(NegativeStockPolicy, {NegativeStockPolicy::Allow, "ALLOW"}, {NegativeStockPolicy::Block, "BLOCK"})
TQ_ENUM_TEXTS(SunatEnvironment, {SunatEnvironment::Beta, "BETA"}, {SunatEnvironment::Produccion, "PRODUCCION"},
              {SunatEnvironment::Simulacion, "SIMULACION"})
#undef TQ_ENUM_TEXTS

// Where an operation acts: the store (tenant) and, for restaurant and service records, the
// store id they also carry.
struct StoreScope {
    // Corresponds to the tenantId that the records carry.
    std::string tenantId;
    // Empty unless the caller fills it; there is no separate mark for "no store". Terminal,
    // SalesGoal, PurchaseOrder and PhysicalInventorySession also carry a storeId beside their
    // tenantId.
    std::string storeId;
};

// ---- Records ----------------------------------------------------------------------------

class Tenant : public RecordView {
public:
    using RecordView::RecordView;
    // The macro picked for a field decides how an empty value is stored.
    // set_storeName(std::nullopt) removes the key, while set_parentTenantId(std::nullopt) leaves
    // "parentTenantId": null. Swapping one macro for the other therefore changes the documents
    // written from then on, even though the getters look alike. TQ_STRUCT getters return a copy,
    // or a null Json when the field is absent: an edit to igvSchedule() is lost unless it is
    // passed to set_igvSchedule.
    TQ_TEXT(id)
    TQ_TEXT(businessName)
    TQ_TEXT(tradeName)
    TQ_OPT_TEXT(storeName)
    TQ_OPT_TEXT(appName)
    TQ_TEXT(taxId)
    TQ_TEXT(address)
    TQ_TEXT(city)
    TQ_TEXT(phone)
    TQ_OPT_TEXT(ticketSlogan)
    TQ_OPT_TEXT(ticketFooter)
    TQ_ENUM(paperWidth, PaperWidth)
    TQ_ENUM(businessType, BusinessType)
    TQ_OPT_TEXT(brandColor)
    TQ_OPT_TEXT(logoUrl)
    TQ_TEXTS(activeModules)
    TQ_NULLABLE_TEXT(parentTenantId)
    TQ_FLAG(isBranch)
    TQ_OPT_FLAG(isSandbox)
    TQ_OPT_FLAG(enableDualCurrency)
    TQ_OPT_FLAG(cashRoundingInFavour)
    TQ_OPT_NUMBER(exchangeRateBuy)
    TQ_OPT_NUMBER(exchangeRateSell)
    TQ_STRUCT(igvSchedule)
    TQ_STRUCT(cashierPermissions)
    TQ_OPT_TEXT(voidCodeSecret)
    TQ_OPT_TEXT(voidCodeIssuedBy)
    TQ_OPT_TEXT(voidCodeIssuedByName)
    TQ_OPT_TEXT(voidCodeIssuedAt)
    TQ_OPT_NUMBER(negativeStockAlertDays)
    TQ_OPT_NUMBER(creditOverdueDays)
    TQ_ENUM(sunatEnvironment, SunatEnvironment)
    TQ_OPT_TEXT(sunatBillingMode)
    TQ_STRUCT(serviceSettings)
    TQ_STRUCT(comboEvents)
    TQ_STRUCT(sendsToKitchen)
    TQ_STRUCT(kitchenDelivery)
    TQ_TEXT(createdAt)
    TQ_TEXT(updatedAt)

    // Defaults the program reads for absent fields.
    std::string currencySymbol() const { return opt_text("currencySymbol").value_or("S/"); }
    // Written by hand because the getter has a default, which the TQ_ macros do not offer. Reading
    // the default never writes it into the document.
    void set_currencySymbol(std::string v) { set("currencySymbol", std::move(v)); }
    NegativeStockPolicy negativeStockPolicy() const {
        // Both an absent policy and a text other than ALLOW or BLOCK end up as Allow, so callers
        // get a plain value and need no fallback of their own.
        return parse_enum<NegativeStockPolicy>(text("negativeStockPolicy")).value_or(NegativeStockPolicy::Allow);
    }
    // Stores the text even when it is the default, so a tenant set to Allow differs as a document
    // from one that never had the field.
    void set_negativeStockPolicy(NegativeStockPolicy v) { set("negativeStockPolicy", std::string(to_text(v))); }
    // Days without payment before a debt is overdue: a whole number from 1 to 90, else 15.
    int creditOverdueDaysOrDefault() const {
        // Kept as the stored double, since a fraction has to be seen before it is cut off.
        const auto days = creditOverdueDays();
        // The order of the tests matters: the optional is checked before it is dereferenced, and
        // the range before the cast, because converting a double that does not fit an int is
        // undefined. The last test finds fractions: 30 casts to 30 and passes, 30.5 casts to 30,
        // differs from itself and gives 15. 0 and 91 fall to the range tests and give 15 as well.
        if (!days || *days < 1 || *days > 90 || *days != static_cast<double>(static_cast<int>(*days))) return 15;
        return static_cast<int>(*days);
    }
    // The business's root store: itself unless it is a branch.
    std::string rootId() const {
        // Reads parentTenantId and not isBranch, so the two fields have to agree when a branch is
        // set up.
        const auto parent = parentTenantId();
        // An empty parent counts as none. Only one step is taken: a parent that had a parent of
        // its own would be returned as it is, so branches are expected to point straight at the
        // root.
        return parent && !parent->empty() ? *parent : id();
    }
};

// Hashes and salts are optional fields set one at a time: a new passwordHash needs its salt set in
// the same change, and likewise waiterPinHash and waiterPinSalt, or the old partner stays in the
// document.
class User : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(id)
    TQ_TEXT(tenantId)
    TQ_TEXT(name)
    TQ_TEXT(email)
    TQ_ENUM(role, Role)
    TQ_TEXTS(allowedModules)
    TQ_TEXTS(storeIds)
    TQ_OPT_TEXT(passwordHash)
    TQ_OPT_TEXT(salt)
    TQ_OPT_TEXT(waiterPinHash)
    TQ_OPT_TEXT(waiterPinSalt)
    TQ_OPT_TEXT(avatarUrl) TQ_STRUCT(activeSession) TQ_TEXT(createdAt) TQ_OPT_TEXT(updatedAt) bool isManager() const {
        // Passes the stored text and not the enum, so a role that Role does not know still reaches
        // is_manager_role, which decides about it.
        return is_manager_role(roleText());
    }
};

// status, platform and deviceClass each give no value for an unknown text. Callers must choose
// what that means and should not dereference the optional unchecked; statusText(), platformText()
// and deviceClassText() show what was stored.
class Terminal : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(id)
    TQ_TEXT(tenantId)
    TQ_TEXT(storeId)
    TQ_TEXT(fingerprint)
    TQ_TEXT(deviceName)
    TQ_ENUM(status, TerminalStatus)
    TQ_TEXT(registeredAt)
    TQ_OPT_TEXT(approvedAt)
    TQ_OPT_TEXT(lastSeenAt)
    TQ_OPT_TEXT(osInfo)
    TQ_OPT_TEXT(browserInfo)
    TQ_OPT_TEXT(hardwareSummary)
    TQ_OPT_TEXT(approvedBy)
    TQ_OPT_TEXT(notes)
    TQ_OPT_TEXT(requestedBy)
    TQ_OPT_TEXT(requestedAt) TQ_ENUM(platform, Platform) TQ_ENUM(deviceClass, DeviceClass) TQ_OPT_TEXT(waiterUserId)
};

// The product search reads this document in SQL by key: name, category, tenantId, barcode and
// packagings feed its index, and combo.sku is looked up directly. Renaming one of them here
// without the SQL would leave searches without that data. A change to currentStock alone does not
// touch the index.
class Product : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(id)
    TQ_TEXT(tenantId)
    TQ_TEXT(name)
    TQ_TEXT(category)
    TQ_NUMBER(price)
    TQ_NUMBER(costPrice)
    TQ_NUMBER(currentStock)
    TQ_OPT_NUMBER(openingStock)
    TQ_NULLABLE_TEXT(barcode)
    TQ_OPT_TEXT(imageUrl)
    TQ_FLAG(isProducedInHouse)
    TQ_ENUM(unit, ProductUnit)
    TQ_FLAG(allowFractionalSale)
    TQ_STRUCT(packagings)
    TQ_OPT_FLAG(isMenuItem)
    TQ_OPT_TEXT(sunatProductCode)
    TQ_OPT_TEXT(brand)
    TQ_OPT_TEXT(supplierId)
    TQ_OPT_TEXT(technicalSpecs)
    TQ_OPT_TEXT(warehouseLocation)
    TQ_OPT_NUMBER(priceUSD)
    TQ_OPT_NUMBER(conversionFactor)
    TQ_STRUCT(combo) TQ_TEXT(createdAt) TQ_TEXT(updatedAt) TQ_ENUM(saleMode, SaleMode) bool isCombo() const {
        // has() must come first: operator[] on a const nlohmann::json requires the key to exist.
        // The type test then leaves out a combo stored as null.
        return has("combo") && json()["combo"].is_object();
    }
    // The presence of the key decides, not its value. set_priceUSD(std::nullopt) erases the key,
    // which turns the product back to PEN; the texts are those of Currency.
    std::string currency() const { return has("priceUSD") ? "USD" : "PEN"; }
};

// One line of a sale, normally reached through Sale::itemViews. Nothing is computed here:
// set_quantity leaves subtotal, discount and stockUnits as they were.
class SaleItem : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(id)
    TQ_TEXT(saleId)
    TQ_TEXT(productId)
    TQ_TEXT(productName)
    TQ_NUMBER(quantity)
    TQ_NUMBER(unitPrice)
    TQ_NUMBER(subtotal)
    TQ_OPT_NUMBER(discount)
    TQ_OPT_FLAG(noStock)
    TQ_OPT_FLAG(isService)
    TQ_OPT_TEXT(sunatProductCode)
    TQ_OPT_TEXT(packagingId)
    TQ_OPT_TEXT(packagingName)
    TQ_OPT_NUMBER(unitsPerPackage)
    TQ_OPT_NUMBER(stockUnits) TQ_ENUM(comboType, ComboType) TQ_OPT_TEXT(comboParentId) TQ_OPT_TEXT(serviceOrderLineId)
};

// igvRate is text while the amounts are doubles, and orderNumber and serviceOrderNumber stay raw
// JSON, so a number and a text both survive as stored. shiftId and customerId are written as null
// when empty, not dropped. The strings in kSaleDocumentFields repeat accessor names of this class
// with no compiler check between them, so rename both together.
class Sale : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(id)
    TQ_TEXT(tenantId)
    TQ_NULLABLE_TEXT(shiftId)
    TQ_TEXT(cashierId)
    TQ_TEXT(cashierName)
    TQ_NULLABLE_TEXT(customerId)
    TQ_ENUM(documentType, DocumentType)
    TQ_TEXT(series)
    TQ_NUMBER(correlative)
    TQ_NUMBER(subtotalAmount)
    TQ_NUMBER(taxAmount)
    TQ_NUMBER(totalAmount)
    TQ_TEXT(igvRate)
    TQ_ENUM(paymentMethod, PaymentMethod)
    TQ_STRUCT(payments)
    TQ_OPT_TEXT(customerDocumentNumber)
    TQ_OPT_TEXT(customerDocumentType)
    TQ_OPT_TEXT(customerBusinessName)
    TQ_ENUM(status, SaleStatus)
    TQ_OPT_TEXT(cancelledAt)
    TQ_FLAG(isOfflineSynced)
    TQ_ENUM(currency, Currency)
    TQ_NUMBER(exchangeRate)
    TQ_OPT_NUMBER(amountPaidUSD)
    TQ_OPT_NUMBER(amountPaidPEN)
    TQ_OPT_NUMBER(changeUSD)
    TQ_OPT_NUMBER(changePEN)
    TQ_OPT_NUMBER(cashRounding)
    TQ_STRUCT(items)
    TQ_ENUM(sunatStatus, SunatStatus)
    TQ_OPT_TEXT(sunatHash)
    TQ_OPT_TEXT(sunatQrData)
    TQ_OPT_TEXT(sunatCdrResponseCode)
    TQ_OPT_TEXT(sunatCdrDescription)
    TQ_OPT_TEXT(xmlContent)
    TQ_OPT_TEXT(cdrContent)
    TQ_OPT_TEXT(sunatSentAt)
    TQ_OPT_FLAG(isSimulation)
    TQ_OPT_TEXT(receiptToken)
    TQ_OPT_TEXT(orderId)
    TQ_STRUCT(orderNumber)
    TQ_OPT_TEXT(serviceOrderId)
    TQ_STRUCT(serviceOrderNumber)
    TQ_OPT_TEXT(serviceDeviceLabel)
    TQ_OPT_TEXT(serviceDeviceImei)
    TQ_OPT_NUMBER(serviceWarrantyDays)
    TQ_OPT_TEXT(creditLimitApprovedById)
    TQ_OPT_TEXT(creditLimitApprovedByName) TQ_TEXT(createdAt)

        std::vector<SaleItem> itemViews() const {
        // The views own copies of the items. Changing one does not change the sale until the
        // caller builds the array again and passes it to set_items.
        std::vector<SaleItem> out;
        // A sale without items yields a null Json, which iterates zero times, so the result is
        // empty. An entry that is not an object becomes an empty view and is not skipped, which
        // keeps the positions equal to those in the document.
        for (const auto& i : structure("items")) out.emplace_back(i);
        return out;
    }
};

// The electronic-document fields: the only ones a general sale update may change.
inline constexpr std::array<std::string_view, 9> kSaleDocumentFields = {
    "sunatStatus", "sunatHash",  "sunatQrData", "sunatCdrResponseCode", "sunatCdrDescription",
    "xmlContent",  "cdrContent", "sunatSentAt", "isSimulation"};

// Totals, expected amounts and differences are separate stored numbers; adding to cashSales does
// not move expectedCash. The actual amounts and the differences are nullable, so a counted 0 stays
// distinct from no count. Closing a shift means setting status and closedAt both, as neither
// setter touches the other.
class CashShift : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(id)
    TQ_TEXT(tenantId)
    TQ_TEXT(terminalId)
    TQ_TEXT(cashierId)
    TQ_TEXT(cashierName)
    TQ_TEXT(openedAt)
    TQ_NULLABLE_TEXT(closedAt)
    TQ_ENUM(status, ShiftStatus)
    TQ_NUMBER(initialCash)
    TQ_NUMBER(initialCashUSD)
    TQ_NUMBER(cashSales)
    TQ_NUMBER(cashSalesUSD)
    TQ_NUMBER(yapeSales)
    TQ_NUMBER(cardSales)
    TQ_NUMBER(transferSales)
    TQ_NUMBER(creditSales)
    TQ_NUMBER(totalSales)
    TQ_NUMBER(salesCount)
    TQ_NUMBER(cashDeposits)
    TQ_NUMBER(cashDepositsUSD)
    TQ_NUMBER(cashWithdrawals)
    TQ_NUMBER(cashWithdrawalsUSD)
    TQ_NUMBER(expectedCash)
    TQ_NUMBER(expectedCashUSD)
    TQ_NULLABLE_NUMBER(actualCash)
    TQ_NULLABLE_NUMBER(actualCashUSD)
    TQ_NULLABLE_NUMBER(actualYape)
    TQ_NULLABLE_NUMBER(actualCard)
    TQ_NULLABLE_NUMBER(difference)
    TQ_NULLABLE_NUMBER(differenceUSD)
    TQ_NULLABLE_NUMBER(yapeDifference)
    TQ_NULLABLE_NUMBER(cardDifference)
    TQ_STRUCT(openingDenominations)
    TQ_STRUCT(denominations)
    TQ_OPT_TEXT(notes)
    TQ_OPT_TEXT(previousShiftId)
    TQ_OPT_NUMBER(openingExpectedCash)
    TQ_OPT_NUMBER(openingDifference)
    TQ_OPT_TEXT(openingDifferenceReason)
    TQ_OPT_TEXT(openingDifferenceNotes) TQ_OPT_TEXT(openingAuthorizedBy) std::string terminalName() const {
        // Stands in for a missing name on reading only; the document itself stays without the
        // field.
        return opt_text("terminalName").value_or("Caja Mostrador");
    }
    // Paired by hand with the getter above, since the macros offer no default. Once set, the name
    // is stored and the default no longer applies.
    void set_terminalName(std::string v) { set("terminalName", std::move(v)); }
};

// type comes back empty for a text other than IN and OUT, so code that sums movements has to
// decide what to do with such a record before adding its amount.
class CashMovement : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(id)
    TQ_TEXT(tenantId)
    TQ_TEXT(shiftId)
    TQ_TEXT(cashierId)
    TQ_TEXT(cashierName)
    TQ_ENUM(type, MovementType)
    TQ_NUMBER(amount)
    TQ_TEXT(reason)
    TQ_OPT_TEXT(notes) TQ_TEXT(authorizedBy) TQ_OPT_TEXT(serviceOrderId) TQ_TEXT(createdAt) bool outsideShift() const {
        // "GENERAL" takes the place of a shift's id here. An empty shiftId does not count as
        // outside, so a movement without a shift must be stored with this exact text.
        return shiftId() == "GENERAL";
    }
};

// currentBalance is a stored figure, not a sum over payments and credit sales: whoever records one
// of those must update it too.
class Customer : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(id)
    TQ_TEXT(tenantId)
    TQ_TEXT(name)
    TQ_ENUM(customerType, CustomerType)
    TQ_OPT_TEXT(phone)
    TQ_OPT_TEXT(documentNumber)
    TQ_NUMBER(creditLimit)
    TQ_NUMBER(currentBalance)
    TQ_OPT_TEXT(notes)
    TQ_OPT_NUMBER(creditOpeningBalance) TQ_OPT_TEXT(creditOpeningAt) TQ_TEXT(createdAt) TQ_TEXT(updatedAt)
};

// Holds the customer's name beside the id, so a later change of name in Customer does not alter
// payments already recorded. shiftId is kept as null when empty.
class CustomerPayment : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(id)
    TQ_TEXT(tenantId)
    TQ_TEXT(customerId)
    TQ_TEXT(customerName)
    TQ_NUMBER(amount)
    TQ_ENUM(paymentMethod, PaymentMethod)
    TQ_NULLABLE_TEXT(shiftId)
    TQ_TEXT(cashierId) TQ_TEXT(cashierName) TQ_OPT_TEXT(notes) TQ_OPT_TEXT(serviceOrderId) TQ_TEXT(createdAt)
};

// A record beside the sale, linked by saleId; setting it up does not change the sale's own status
// or cancelledAt. creditNoteStatus is free text, not checked against SunatStatus.
class SaleCancellation : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(id)
    TQ_TEXT(saleId)
    TQ_TEXT(tenantId)
    TQ_NULLABLE_TEXT(shiftId)
    TQ_TEXT(cashierId)
    TQ_TEXT(cashierName)
    TQ_TEXT(reason)
    TQ_NUMBER(refundAmount)
    TQ_ENUM(paymentMethod, PaymentMethod)
    TQ_TEXT(cancelledAt)
    TQ_OPT_TEXT(authorizedByUserId)
    TQ_OPT_TEXT(authorizedByName)
    TQ_OPT_TEXT(creditNoteSeries)
    TQ_OPT_NUMBER(creditNoteCorrelative)
    TQ_OPT_TEXT(creditNoteStatus) TQ_OPT_TEXT(creditNoteHash) TQ_OPT_TEXT(creditNoteCdrDescription)
};

// Keeps both methods so the change can be followed afterwards. The sale is a different document
// and needs its own set_paymentMethod.
class PaymentMethodChange : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(id)
    TQ_TEXT(saleId)
    TQ_TEXT(tenantId)
    TQ_NULLABLE_TEXT(shiftId)
    TQ_TEXT(cashierId)
    TQ_TEXT(cashierName)
    TQ_ENUM(previousMethod, PaymentMethod)
    TQ_ENUM(newMethod, PaymentMethod)
    TQ_NUMBER(amount) TQ_TEXT(reason) TQ_TEXT(changedAt) TQ_OPT_TEXT(authorizedByUserId) TQ_OPT_TEXT(authorizedByName)
};

// Approved and Applied are different states, with decidedAt and appliedAt as separate times: a
// granted request has not yet been carried out. set_status fills in neither time nor applyError.
class ApprovalRequest : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(id)
    TQ_TEXT(tenantId)
    TQ_ENUM(action, ApprovalAction)
    TQ_STRUCT(payload)
    TQ_TEXT(summary)
    TQ_TEXT(reason)
    TQ_TEXT(requestedById)
    TQ_TEXT(requestedByName)
    TQ_OPT_TEXT(terminalId)
    TQ_TEXT(deviceId)
    TQ_TEXT(requestedAt)
    TQ_ENUM(status, ApprovalStatus)
    TQ_OPT_TEXT(decidedById)
    TQ_OPT_TEXT(decidedByName)
    TQ_OPT_TEXT(decidedAt) TQ_OPT_TEXT(decisionNote) TQ_OPT_TEXT(appliedAt) TQ_OPT_TEXT(applyError)
};

// attempts, nextAttemptAt and lastError are independent fields, so a failed try has to update each
// of them. signedXml and signedPayload are absent, not empty, while unset.
class OutboxEntry : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(id)
    TQ_TEXT(tenantId)
    TQ_TEXT(saleId)
    TQ_ENUM(documentType, DocumentType)
    TQ_TEXT(idempotencyKey)
    TQ_TEXT(series)
    TQ_NUMBER(correlative)
    TQ_ENUM(status, OutboxStatus)
    TQ_NUMBER(attempts)
    TQ_TEXT(nextAttemptAt) TQ_TEXT(createdAt) TQ_OPT_TEXT(lastError) TQ_OPT_TEXT(signedXml) TQ_OPT_TEXT(signedPayload)
};

// usableAt compares texts character by character, which follows time only if expiresAt and now_iso
// share one format, precision and time zone. A key whose expiry equals the current moment is no
// longer usable, nor is one without an expiry. json() and release() hand out the private key with
// the rest of the document.
class DeviceSigningKey : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(tenantId)
    TQ_STRUCT(privateKey)
    TQ_TEXT(certificateDerBase64)
    TQ_TEXT(certificateSha256)
    TQ_TEXT(expiresAt)
    TQ_STRUCT(issuer)
    TQ_TEXT(deviceLabel)
    TQ_TEXT(importedAt)
    // An expired key counts as absent.
    bool usableAt(std::string_view now_iso) const { return !expiresAt().empty() && expiresAt() > now_iso; }
};

// packageUnit and packageSize are optional and set separately; a size without its unit says
// little, so write them as a pair.
class RawMaterial : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(id)
    TQ_TEXT(tenantId)
    TQ_TEXT(name)
    TQ_TEXT(category)
    TQ_TEXT(unitOfMeasure)
    TQ_NUMBER(currentStock)
    TQ_NUMBER(minStockAlert)
    TQ_NUMBER(costPerUnit) TQ_OPT_TEXT(packageUnit) TQ_OPT_NUMBER(packageSize) TQ_TEXT(createdAt) TQ_TEXT(updatedAt)
};

// itemType tells whether itemId belongs to a product or to a raw material, so check it before
// looking the id up.
class StockAdjustment : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(id)
    TQ_TEXT(tenantId)
    TQ_ENUM(itemType, ItemType)
    TQ_TEXT(itemId)
    TQ_TEXT(itemName)
    TQ_NUMBER(quantity)
    TQ_TEXT(unit) TQ_TEXT(reason) TQ_NUMBER(costImpact) TQ_OPT_TEXT(notes) TQ_OPT_TEXT(authorizedBy) TQ_TEXT(createdAt)
};

// ingredients comes back as raw JSON, without a helper like Sale::itemViews. Replacing it leaves
// estimatedUnitCost at its old value.
class Recipe : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(id)
    TQ_TEXT(tenantId)
    TQ_TEXT(productId)
    TQ_TEXT(productName)
    TQ_NUMBER(yieldQuantity)
    TQ_TEXT(yieldUnit)
    TQ_OPT_TEXT(instructions) TQ_STRUCT(ingredients) TQ_NUMBER(estimatedUnitCost) TQ_TEXT(createdAt) TQ_TEXT(updatedAt)
};

// Wraps one ingredient object; costImpact is stored and does not follow a change of
// quantityRequired.
class RecipeIngredient : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(id)
    TQ_TEXT(recipeId)
    TQ_TEXT(rawMaterialId)
    TQ_TEXT(rawMaterialName) TQ_TEXT(unitOfMeasure) TQ_NUMBER(quantityRequired) TQ_NUMBER(costImpact)
};

// unitCost is not derived from totalProductionCost and unitsProduced here. Code that fills it by
// division has to deal with zero units first.
class ProductionRun : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(id)
    TQ_TEXT(tenantId)
    TQ_TEXT(recipeId)
    TQ_TEXT(recipeName)
    TQ_TEXT(productId)
    TQ_TEXT(productName)
    TQ_NUMBER(batchesProduced)
    TQ_NUMBER(unitsProduced)
    TQ_NUMBER(totalProductionCost)
    TQ_NUMBER(unitCost) TQ_TEXT(producedByUserId) TQ_TEXT(producedByName) TQ_OPT_TEXT(notes) TQ_TEXT(producedAt)
};

// month and year are doubles like the other numbers and have no range check; convert them to whole
// numbers before using them in a date.
class SalesGoal : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(id)
    TQ_TEXT(tenantId)
    TQ_TEXT(storeId)
    TQ_TEXT(supervisorId) TQ_NUMBER(month) TQ_NUMBER(year) TQ_NUMBER(targetAmount) TQ_TEXT(createdAt) TQ_TEXT(updatedAt)
};

// supplierName is a plain field while supplierId is optional, so a receipt can name a supplier
// without being linked to a Supplier record.
class PurchaseReceipt : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(id)
    TQ_TEXT(tenantId)
    TQ_TEXT(supplierName)
    TQ_OPT_TEXT(supplierId)
    TQ_OPT_TEXT(supplierRuc)
    TQ_OPT_TEXT(invoiceNumber)
    TQ_STRUCT(items)
    TQ_NUMBER(totalAmount) TQ_TEXT(receivedBy) TQ_OPT_TEXT(purchaseOrderId) TQ_STRUCT(priceAlerts) TQ_TEXT(createdAt)
};

// normalizedName is stored on its own: set_legalName does not refresh it, so a rename must write
// both.
class Supplier : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(id)
    TQ_TEXT(tenantId)
    TQ_TEXT(legalName)
    TQ_OPT_TEXT(tradeName)
    TQ_OPT_TEXT(ruc) TQ_TEXT(normalizedName) TQ_FLAG(active) TQ_TEXT(createdAt) TQ_TEXT(updatedAt)
};

// status is free text, not one of the enums above, so a misspelt value is stored without
// complaint. lines is a copy and goes back through set_lines.
class PurchaseOrder : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(id)
    TQ_TEXT(tenantId)
    TQ_TEXT(storeId)
    TQ_TEXT(supplierId)
    TQ_STRUCT(orderNumber)
    TQ_TEXT(status) TQ_STRUCT(lines) TQ_OPT_TEXT(expectedDate) TQ_OPT_TEXT(notes) TQ_TEXT(createdAt) TQ_TEXT(updatedAt)
};

// receivedAt is absent until set, and setting it does not change status. totalItems likewise does
// not follow a change to items.
class StoreTransfer : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(id)
    TQ_TEXT(tenantId)
    TQ_STRUCT(transferNumber)
    TQ_TEXT(originStoreId)
    TQ_TEXT(originStoreName)
    TQ_TEXT(destinationStoreId)
    TQ_TEXT(destinationStoreName)
    TQ_STRUCT(items)
    TQ_NUMBER(totalItems)
    TQ_OPT_TEXT(originNotes)
    TQ_TEXT(sentByUserId) TQ_TEXT(sentByUserName) TQ_TEXT(sentAt) TQ_TEXT(status) TQ_OPT_TEXT(receivedAt)
};

// completedAt is a plain text, unlike CashShift::closedAt: its setter cannot store null. The
// discrepancy totals are not recomputed when items changes.
class PhysicalInventorySession : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(id)
    TQ_TEXT(tenantId)
    TQ_TEXT(storeId)
    TQ_TEXT(storeName)
    TQ_STRUCT(sessionNumber)
    TQ_TEXT(conductedByUserId)
    TQ_TEXT(conductedByUserName)
    TQ_STRUCT(items)
    TQ_NUMBER(totalDiscrepancyUnits)
    TQ_NUMBER(totalDiscrepancyCost) TQ_TEXT(status) TQ_STRUCT(scope) TQ_TEXT(createdAt) TQ_TEXT(completedAt)
};

// retryCount, lastAttemptAt and lastError do not move together by themselves; a failed attempt
// must write each of them.
class SyncQueueItem : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(id)
    TQ_TEXT(tenantId)
    TQ_TEXT(eventType)
    TQ_STRUCT(payload)
    TQ_TEXT(createdAt)
    TQ_NUMBER(retryCount) TQ_OPT_TEXT(idempotencyKey) TQ_OPT_TEXT(lastAttemptAt) TQ_OPT_TEXT(lastError)
};

// baseStock, cloudUpdatedAt and stockOpId are optional, and an empty value removes the key: a base
// stock of 0 is therefore not the same as having none.
class SyncStateEntry : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(key)
    TQ_TEXT(tenantId)
    TQ_TEXT(entity)
    TQ_TEXT(recordId)
    TQ_TEXT(hash)
    TQ_OPT_NUMBER(baseStock)
    TQ_OPT_TEXT(cloudUpdatedAt)
    TQ_OPT_TEXT(stockOpId)
    static std::string key_for(std::string_view table, std::string_view tenant, std::string_view id) {
        // The order is part of the key and must match in writer and reader: "products", "t1" and
        // "p9" give "products:t1:p9". The same record id under another table or tenant gets a key
        // of its own.
        return std::string(table) + ":" + std::string(tenant) + ":" + std::string(id);
    }
};

// value is a single text, so structured state has to be turned into text before it is stored and
// parsed after it is read. Keys share one space; the lockout state keeps apart from others through
// its "lockout:" prefix, and new uses need a distinct prefix too.
class AppMetaEntry : public RecordView {
public:
    using RecordView::RecordView;
    TQ_TEXT(key) TQ_TEXT(value) TQ_TEXT(updatedAt)
};

}  // namespace tiquel::store
