/*
 * Keeps the queue of documents that go to the billing service and writes its answers back on the
 * sales and cancellations. An entry is open while SIGNING, PENDING or AWAITING_RESULT and closed
 * once DONE or FAILED. `due` lists the open entries whose time has come, `prepare` turns one into
 * a request, `readBillingAnswer` classifies the reply and `apply` records it, each database step
 * in its own transaction. Since an entry can change between those steps, `prepare` and `apply`
 * read it again. The backup methods copy entries out, and `mergeBacklog` takes such rows in.
 */
#include "einvoice/outbox.hpp"

#include <algorithm>
#include <chrono>
#include <regex>

#include "core/errors.hpp"
#include "core/fields.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "einvoice/document_request.hpp"
#include "store/database.hpp"

namespace tiquel::einvoice {

using core::text_of;
using store::Query;
using store::Transaction;

namespace {

constexpr const char* kSaleGone = "La venta ya no existe en este equipo";
constexpr const char* kCancelledSaleGone = "La venta anulada ya no existe en este equipo";
constexpr const char* kSignedDamaged = "El comprobante firmado en la caja esta danado";

// Times are stored as this text and compared as text in `due` and `prepare`, so every
// "nextAttemptAt" has to be written in this one format.
std::string at(core::TimePoint t) { return core::iso_utc(t); }
std::string after_minutes(core::TimePoint t, std::int64_t minutes) { return at(t + std::chrono::minutes(minutes)); }

// The gate for both `prepare` and `apply`: an entry in any other status is neither sent nor
// changed by an answer. A new waiting status must be added here and in the list inside `due`.
bool open_status(const std::string& status) {
    return status == "SIGNING" || status == "PENDING" || status == "AWAITING_RESULT";
}

// An entry without "documentType" counts as a sale's document; `mergeBacklog` relies on that for
// the rows it adds.
bool is_credit_note(const Json& entry) { return text_of(entry, "documentType") == "NOTA_CREDITO"; }

// A whole-number field (correlative, attempts); 0 when absent.
long long whole_of(const Json& record, std::string_view name) {
    // A number stored as text also reads as 0.
    const auto* v = core::member(record, name);
    return v && v->is_number() ? v->get<long long>() : 0;
}

// Prefers the items embedded in the sale and goes to the "saleItems" table when there are none, so
// the transaction must include that table.
std::vector<Json> items_of(Transaction& tx, const Json& sale) {
    const Json* own = core::member(sale, "items");
    if (own && own->is_array() && !own->empty()) return own->get<std::vector<Json>>();
    return tx.find("saleItems", Query::where("saleId").equals(text_of(sale, "id")));
}

std::optional<Json> cancellation_of(Transaction& tx, const std::string& saleId) {
    return tx.first("saleCancellations", Query::where("saleId").equals(saleId));
}

// The entry gives up: the sale (or its cancellation) says why on its own record.
void fail(Transaction& tx, Json& entry, Json* record, bool credit_note, const std::string& message,
          core::TimePoint now) {
    // FAILED closes the entry, so it is not tried again. `record` must be the cancellation for a
    // credit note and the sale otherwise, because that choice decides the table it is put in. It
    // may be null when there is no such record, and then only the entry keeps the reason.
    entry["status"] = "FAILED";
    entry["lastError"] = message;
    tx.put("sunatOutbox", entry);
    if (!record) return;
    if (credit_note) {
        (*record)["creditNoteStatus"] = "EXCEPCION";
        (*record)["creditNoteCdrDescription"] = message;
        tx.put("saleCancellations", *record);
    } else {
        (*record)["sunatStatus"] = "EXCEPCION";
        (*record)["sunatCdrDescription"] = message;
        (*record)["updatedAt"] = at(now);
        tx.put("sales", *record);
    }
}

// Text that is not valid base64 gives the same empty result as no text, and `apply` then leaves
// the stored content alone.
std::string decoded(const std::string& base64) {
    if (base64.empty()) return {};
    return core::from_base64(base64).value_or(std::string());
}

}  // namespace

// The pause grows with the attempts and stays at an hour from the sixth on: 3 attempts give 5
// minutes, 20 give 60. The clamp also lets 0 in, as 1 minute.
int outboxPauseMinutes(int attempts) {
    static constexpr int kPauses[] = {1, 2, 5, 15, 30, 60};
    return kPauses[std::clamp(attempts, 1, 6) - 1];
}

// Translates the service's status into the one kept on the sale, with a flag that says whether it
// is final. The three unfinished states share ENVIADO and keep the entry open. An unknown status
// gives nothing, which `readBillingAnswer` treats as an incomplete answer.
std::optional<StoredStatus> storedStatus(const std::string& s) {
    if (s == "ACCEPTED") return StoredStatus{"ACEPTADO", true};
    if (s == "ACCEPTED_WITH_WARNINGS") return StoredStatus{"OBSERVADO", true};
    if (s == "REJECTED_BY_SUNAT") return StoredStatus{"RECHAZADO", true};
    if (s == "SIMULADO") return StoredStatus{"SIMULADO", true};
    if (s == "SIGNED_PENDING_SEND" || s == "PENDING_RETRY" || s == "TICKET_PENDING")
        return StoredStatus{"ENVIADO", false};
    return std::nullopt;
}

// Accepts an error given as plain text, which is returned as it is, or as an object with a message
// and fields. A message "Datos" with fields {"a": "x", "b": "y"} becomes "Datos: x; y"; the field
// names are dropped. Without a message, the fallback and the HTTP status take its place.
std::string billingErrorText(const Json& body, int httpStatus, const std::string& fallback) {
    const Json* error = core::member(body, "error");
    if (error && error->is_string()) return error->get<std::string>();
    std::string text = error ? text_of(*error, "message") : std::string();
    if (text.empty()) text = fallback + " " + std::to_string(httpStatus);
    if (error) {
        std::vector<std::string> fields;
        if (const Json* f = core::member(*error, "fields"); f && f->is_object()) {
            // Values that are not text are written out as JSON, so a list of problems under one
            // field is still shown.
            for (const auto& [name, value] : f->items())
                fields.push_back(value.is_string() ? value.get<std::string>() : value.dump());
        } else if (f && f->is_array()) {
            for (const auto& value : *f) fields.push_back(value.is_string() ? value.get<std::string>() : value.dump());
        }
        if (!fields.empty()) {
            text += ": ";
            for (std::size_t i = 0; i < fields.size(); ++i) text += (i ? "; " : "") + fields[i];
        }
    }
    return text;
}

BillingAnswer readBillingAnswer(int httpStatus, const Json& body) {
    BillingAnswer a;
    // Status 0 stands for no HTTP answer at all; the body is not looked at.
    if (httpStatus == 0) {
        a.error = "Sin conexion con el servicio de facturacion";
        return a;
    }
    if (httpStatus == 200 || httpStatus == 202) {
        a.status = text_of(body, "status");
        a.digestValue = text_of(body, "digest_value");
        a.qrText = text_of(body, "qr_text");
        // A delivered answer has a known status, a digest and a QR text. `apply` depends on this
        // when it dereferences `storedStatus` without a test.
        if (!storedStatus(a.status) || a.digestValue.empty() || a.qrText.empty()) {
            a.error = "Respuesta incompleta del servicio de facturacion";
            return a;
        }
        a.kind = BillingAnswer::Kind::Delivered;
        if (const Json* r = core::member(body, "sunat_response"); r && r->is_object()) {
            a.responseCode = text_of(*r, "code");
            a.responseDescription = text_of(*r, "description");
        }
        a.xmlBase64 = text_of(body, "xml_signed_base64");
        a.cdrBase64 = text_of(body, "cdr_base64");
        return a;
    }
    a.error = billingErrorText(body, httpStatus, "Servicio de facturacion respondio");
    // These two close the entry for good in `apply`. Any other error status, such as 500, leaves
    // `kind` at its default.
    if (httpStatus == 409 || httpStatus == 422) a.kind = BillingAnswer::Kind::Invalid;
    return a;
}

// Only a BOLETA or FACTURA that was really issued and not turned down needs a note. One still
// waiting for its result counts as needing it; `prepare` later holds the note until the sale's own
// result is known.
bool needsCreditNote(const Json& sale) {
    const std::string type = text_of(sale, "documentType");
    const std::string status = text_of(sale, "sunatStatus");
    if (type != "BOLETA" && type != "FACTURA") return false;
    if (sale.value("isSimulation", false)) return false;
    if (status == "SIMULADO" || status == "RECHAZADO" || status == "EXCEPCION") return false;
    // Looks at the first character only, so an S further along the series does not matter, and an
    // empty series passes.
    return text_of(sale, "series").rfind('S', 0) != 0;
}

void addCreditNoteEntry(Transaction& tx, const Json& sale, Json& cancellation, const std::string& seriesCode,
                        core::TimePoint now) {
    // Refused before anything is written, so the caller's cancellation is still untouched when
    // this throws.
    if (seriesCode.empty())
        throw UserError(
            "Esta caja aun no tiene serie SUNAT registrada para esta tienda: conectela a internet un momento para "
            "anular una boleta o factura electronica.");
    const std::string tenant = text_of(sale, "tenantId");
    // The letter follows the cancelled document: code "A01" gives "FA01" for a factura and "BA01"
    // for a boleta.
    const std::string series = (text_of(sale, "documentType") == "FACTURA" ? "F" : "B") + seriesCode;
    // The next number is one above the highest found in either table, since a note may be known
    // from its cancellation or just from its outbox entry. With 7 in one and 5 in the other the
    // new note gets 8; a series without notes starts at 1. Reading and writing in the same
    // transaction keeps two notes from taking the same number.
    long long last = 0;
    tx.each("saleCancellations", Query::where("tenantId").equals(tenant), [&](Json&& c) {
        if (text_of(c, "creditNoteSeries") == series) last = std::max(last, whole_of(c, "creditNoteCorrelative"));
        return true;
    });
    tx.each("sunatOutbox", Query::where("tenantId").equals(tenant), [&](Json&& e) {
        if (is_credit_note(e) && text_of(e, "series") == series) last = std::max(last, whole_of(e, "correlative"));
        return true;
    });
    // The id is built from the sale, so it matches the idempotency key `creditNoteRequest` sends,
    // and `mergeBacklog` recognises a note by this prefix.
    const std::string id = "note-" + text_of(sale, "id");
    tx.put("sunatOutbox", Json{{"id", id},
                               {"idempotencyKey", id},
                               {"tenantId", tenant},
                               {"saleId", text_of(sale, "id")},
                               {"documentType", "NOTA_CREDITO"},
                               {"series", series},
                               {"correlative", last + 1},
                               {"status", "PENDING"},
                               {"attempts", 0},
                               {"nextAttemptAt", at(now)},
                               {"createdAt", at(now)}});
    // Changed in memory only: storing the cancellation is left to the caller, which should do it
    // in this same transaction so that the record and the entry agree on the number.
    cancellation["creditNoteSeries"] = series;
    cancellation["creditNoteCorrelative"] = last + 1;
    cancellation["creditNoteStatus"] = "PENDIENTE_ENVIO";
}

// Sums up what makes a new backup necessary, such as "PENDING|firmado|". The XML counts only as
// present or absent, and attempts and retry times are left out, so a retry that fails with the
// same error does not cause another upload.
std::string backupFingerprint(const Json& entry) {
    return text_of(entry, "status") + "|" + (text_of(entry, "signedXml").empty() ? "" : "firmado") + "|" +
           text_of(entry, "lastError");
}

std::vector<std::string> Outbox::due(core::TimePoint now) {
    const std::string limit = at(now);
    return db_.read({"sunatOutbox"}, [&](Transaction& tx) {
        std::vector<std::tuple<std::string, long long, std::string>> found;
        for (const char* status : {"SIGNING", "PENDING", "AWAITING_RESULT"}) {
            tx.each("sunatOutbox", Query::where("status").equals(status), [&](Json&& e) {
                // An entry without "nextAttemptAt" is due at once, because empty text sorts before
                // any time.
                if (text_of(e, "nextAttemptAt") <= limit)
                    found.emplace_back(text_of(e, "createdAt"), whole_of(e, "correlative"), text_of(e, "id"));
                return true;
            });
        }
        // The tuple order sends the oldest first, then the lower correlative, with the id as the
        // last tie-break.
        std::sort(found.begin(), found.end());
        std::vector<std::string> ids;
        for (auto& [created, correlative, id] : found) ids.push_back(std::move(id));
        return ids;
    });
}

// Gives the request to send, or nothing when the entry is closed, not yet due, or settled here
// without the service. It runs as a write because even the "nothing" paths may store a failure, a
// final status or a later time. The network call belongs after it, outside the transaction.
std::optional<OutboxDelivery> Outbox::prepare(const std::string& entryId, core::TimePoint now) {
    return db_.write(
        {"sunatOutbox", "sales", "saleItems", "saleCancellations"},
        [&](Transaction& tx) -> std::optional<OutboxDelivery> {
            auto entry = tx.get("sunatOutbox", entryId);
            if (!entry || !open_status(text_of(*entry, "status"))) return std::nullopt;
            if (text_of(*entry, "nextAttemptAt") > at(now)) return std::nullopt;
            if (text_of(*entry, "status") == "SIGNING") {
                // The device had its two minutes: the service signs it.
                (*entry)["status"] = "PENDING";
                // With the status stored as PENDING, `DeviceSigning::sign` no longer finds the
                // entry waiting and drops a signature that comes late.
                tx.put("sunatOutbox", *entry);
            }
            const bool note = is_credit_note(*entry);
            auto sale = tx.get("sales", text_of(*entry, "saleId"));
            if (!note) {
                // A signed document goes as it was signed, even before its sale reached this
                // device (taken from the cloud's copy).
                const std::string xml = text_of(*entry, "signedXml");
                const std::string payload = text_of(*entry, "signedPayload");
                if (!xml.empty() && !payload.empty()) {
                    // Parsing without exceptions: damaged text gives a value that is not an
                    // object, so it ends in `fail` below instead of throwing out of the
                    // transaction.
                    Json body = Json::parse(payload, nullptr, false);
                    if (!body.is_object()) {
                        fail(tx, *entry, sale ? &*sale : nullptr, false, kSignedDamaged, now);
                        return std::nullopt;
                    }
                    // The body is the request the signature was made from, not one rebuilt from
                    // the sale, so edits to the sale since then cannot make it differ from the
                    // XML.
                    body["xml_signed_base64"] =
                        core::to_base64(reinterpret_cast<const unsigned char*>(xml.data()), xml.size());
                    return OutboxDelivery{entryId, "register-signed", std::move(body)};
                }
                if (!sale) {
                    fail(tx, *entry, nullptr, false, kSaleGone, now);
                    return std::nullopt;
                }
                try {
                    // A refusal is caught inside the transaction so that the failure is stored
                    // with it. Let through, it would leave the entry open and due again.
                    Json body = documentRequest(*sale, items_of(tx, *sale));
                    const std::string kind = text_of(*sale, "documentType") == "FACTURA" ? "invoice" : "boleta";
                    return OutboxDelivery{entryId, kind, std::move(body)};
                } catch (const UserError& e) {
                    fail(tx, *entry, &*sale, false, e.what(), now);
                    return std::nullopt;
                }
            }
            auto cancellation = sale ? cancellation_of(tx, text_of(*sale, "id")) : std::nullopt;
            if (!sale || !cancellation) {
                fail(tx, *entry, nullptr, true, kCancelledSaleGone, now);
                return std::nullopt;
            }
            const std::string original = text_of(*sale, "sunatStatus");
            // The original never took effect, so there is nothing for a note to cancel. The entry
            // ends as DONE rather than FAILED, and the cancellation loses its note status but
            // keeps the explanation.
            if (original == "RECHAZADO" || original == "EXCEPCION" || original == "SIMULADO") {
                (*entry)["status"] = "DONE";
                (*entry)["lastError"] = kNotAcceptedOriginal;
                tx.put("sunatOutbox", *entry);
                cancellation->erase("creditNoteStatus");
                (*cancellation)["creditNoteCdrDescription"] = kNotAcceptedOriginal;
                tx.put("saleCancellations", *cancellation);
                return std::nullopt;
            }
            // Covers a sale still unsent or sent without a final result. Moving the time on keeps
            // the note from being due again at once, and its attempts stay as they were.
            if (original != "ACEPTADO" && original != "OBSERVADO") {
                // The note follows its sale: nothing to count while the sale waits.
                (*entry)["nextAttemptAt"] = after_minutes(now, kCreditNoteWaitMinutes);
                tx.put("sunatOutbox", *entry);
                return std::nullopt;
            }
            try {
                const Cancellation c{text_of(*entry, "series"), whole_of(*entry, "correlative"),
                                     text_of(*cancellation, "cancelledAt"), text_of(*cancellation, "reason")};
                return OutboxDelivery{entryId, "credit-note", creditNoteRequest(*sale, items_of(tx, *sale), c)};
            } catch (const UserError& e) {
                // Here the reason goes on the cancellation, not on the sale, which remains validly
                // issued.
                fail(tx, *entry, &*cancellation, true, e.what(), now);
                return std::nullopt;
            }
        });
}

// Records the answer to a delivery. An entry that is gone or was closed while the request was
// under way is left alone, so a late answer cannot overwrite a final result.
bool Outbox::apply(const OutboxDelivery& delivery, const BillingAnswer& answer, core::TimePoint now) {
    db_.write({"sunatOutbox", "sales", "saleCancellations"}, [&](Transaction& tx) {
        auto entry = tx.get("sunatOutbox", delivery.entryId);
        if (!entry || !open_status(text_of(*entry, "status"))) return;
        const bool note = is_credit_note(*entry);
        auto sale = tx.get("sales", text_of(*entry, "saleId"));
        auto cancellation = note && sale ? cancellation_of(tx, text_of(*sale, "id")) : std::nullopt;
        const int attempts = static_cast<int>(whole_of(*entry, "attempts"));
        // Only the entry changes: the sale shows nothing of a failed attempt. The first failure
        // sets attempts to 1 and waits 1 minute, the second waits 2, the third 5.
        if (answer.kind == BillingAnswer::Kind::Unavailable) {
            (*entry)["attempts"] = attempts + 1;
            (*entry)["lastError"] = answer.error;
            (*entry)["nextAttemptAt"] = after_minutes(now, outboxPauseMinutes(attempts + 1));
            tx.put("sunatOutbox", *entry);
            return;
        }
        if (answer.kind == BillingAnswer::Kind::Invalid) {
            (*entry)["attempts"] = attempts + 1;
            // The raised attempt count is saved by `fail`, which puts the entry.
            fail(tx, *entry, note ? (cancellation ? &*cancellation : nullptr) : (sale ? &*sale : nullptr), note,
                 answer.error, now);
            return;
        }
        const StoredStatus stored = *storedStatus(answer.status);
        (*entry)["attempts"] = attempts + 1;
        // An error from an earlier attempt must not outlive a delivery; it is also part of the
        // backup fingerprint.
        entry->erase("lastError");
        (*entry)["status"] = stored.final ? "DONE" : "AWAITING_RESULT";
        // An unfinished result comes due again like any pending entry, and `prepare` then sends
        // the same document with the same idempotency key to learn how it ended.
        if (!stored.final) (*entry)["nextAttemptAt"] = after_minutes(now, outboxPauseMinutes(attempts + 1));
        tx.put("sunatOutbox", *entry);
        if (note && cancellation) {
            (*cancellation)["creditNoteStatus"] = stored.sunatStatus;
            (*cancellation)["creditNoteHash"] = answer.digestValue;
            (*cancellation)["creditNoteCdrDescription"] = answer.responseDescription;
            tx.put("saleCancellations", *cancellation);
        } else if (!note && sale) {
            (*sale)["sunatStatus"] = stored.sunatStatus;
            (*sale)["sunatHash"] = answer.digestValue;
            (*sale)["sunatQrData"] = answer.qrText;
            (*sale)["sunatCdrResponseCode"] = answer.responseCode;
            (*sale)["sunatCdrDescription"] = answer.responseDescription;
            (*sale)["sunatSentAt"] = at(now);
            (*sale)["isSimulation"] = false;
            // Replaced only by content that decodes to something, so an answer without the XML or
            // the CDR keeps what an earlier one brought.
            if (const std::string xml = decoded(answer.xmlBase64); !xml.empty()) (*sale)["xmlContent"] = xml;
            if (const std::string cdr = decoded(answer.cdrBase64); !cdr.empty()) (*sale)["cdrContent"] = cdr;
            (*sale)["updatedAt"] = at(now);
            tx.put("sales", *sale);
        }
    });
    // Tells whether the service gave a definite answer, a refusal included; false means it was
    // unavailable. It does not tell whether an entry was changed.
    return answer.kind != BillingAnswer::Kind::Unavailable;
}

// Adds the entries this device lacks and returns how many it added. An entry already here wins
// over the row, so merging the same rows twice adds nothing the second time.
int Outbox::mergeBacklog(const Json& rows, core::TimePoint now) {
    if (!rows.is_array()) return 0;
    return db_.write({"sunatOutbox", "sales", "saleCancellations"}, [&](Transaction& tx) {
        int added = 0;
        for (const auto& row : rows) {
            const std::string id = text_of(row, "id");
            const std::string saleId = text_of(row, "sale_id");
            if (id.empty() || saleId.empty() || tx.get("sunatOutbox", id)) continue;
            const bool note = id.rfind("note-", 0) == 0;
            const std::string xml = text_of(row, "signed_xml");
            // Without a signed XML the request has to be built from the sale, so the row is of no
            // use until the sale is here. A signed one can go out alone, but a note also needs its
            // cancellation.
            if (xml.empty() && !tx.get("sales", saleId)) continue;
            if (note && !cancellation_of(tx, saleId)) continue;
            // The entry starts over: no attempts, due now, and PENDING for any status other than
            // AWAITING_RESULT. A row that was SIGNING therefore does not wait for a signature
            // here.
            Json entry = {{"id", id},
                          {"idempotencyKey", id},
                          {"tenantId", text_of(row, "tenant_id")},
                          {"saleId", saleId},
                          {"series", text_of(row, "series")},
                          {"correlative", whole_of(row, "correlative")},
                          {"status", text_of(row, "status") == "AWAITING_RESULT" ? "AWAITING_RESULT" : "PENDING"},
                          {"attempts", 0},
                          {"nextAttemptAt", at(now)},
                          {"createdAt", text_of(row, "created_at").empty() ? at(now) : text_of(row, "created_at")}};
            if (note) entry["documentType"] = "NOTA_CREDITO";
            if (!xml.empty()) entry["signedXml"] = xml;
            if (const std::string p = text_of(row, "signed_payload"); !p.empty()) entry["signedPayload"] = p;
            tx.put("sunatOutbox", entry);
            ++added;
        }
        return added;
    });
}

// Collects the entries whose fingerprint differs from the one last backed up, oldest first and cut
// into batches. An entry never backed up has no "backupKey" and always differs, because a
// fingerprint contains at least its two separators. Entries whose series is not B or F plus three
// capitals or digits, like "F001", are left out.
std::vector<Outbox::BackupBatch> Outbox::backupBatches() {
    static const std::regex kSeries("[BF][0-9A-Z]{3}");
    return db_.read({"sunatOutbox"}, [&](Transaction& tx) {
        std::vector<Json> changed;
        tx.each("sunatOutbox", Query::all(), [&](Json&& e) {
            if (std::regex_match(text_of(e, "series"), kSeries) && backupFingerprint(e) != text_of(e, "backupKey"))
                changed.push_back(std::move(e));
            return true;
        });
        std::sort(changed.begin(), changed.end(), [](const Json& a, const Json& b) {
            return std::pair(text_of(a, "createdAt"), whole_of(a, "correlative")) <
                   std::pair(text_of(b, "createdAt"), whole_of(b, "correlative"));
        });
        std::vector<BackupBatch> batches;
        for (std::size_t i = 0; i < changed.size(); ++i) {
            // Index 0 opens the first batch, so `back()` is valid for every entry, and no batch is
            // empty.
            if (i % kBackupBatch == 0) batches.emplace_back();
            const Json& e = changed[i];
            batches.back().items.push_back({{"id", text_of(e, "id")},
                                            {"tenantId", text_of(e, "tenantId")},
                                            {"saleId", text_of(e, "saleId")},
                                            {"series", text_of(e, "series")},
                                            {"correlative", whole_of(e, "correlative")},
                                            {"status", text_of(e, "status")},
                                            {"signedXml", text_of(e, "signedXml")},
                                            {"signedPayload", text_of(e, "signedPayload")},
                                            {"lastError", core::utf8_prefix(text_of(e, "lastError"), 500)},
                                            {"createdAt", text_of(e, "createdAt")}});
            // Taken from the same reading as the item above, so it describes exactly what is
            // uploaded.
            batches.back().fingerprints.emplace_back(text_of(e, "id"), backupFingerprint(e));
        }
        return batches;
    });
}

// To be called once the batch has been stored elsewhere; until then its entries keep coming back
// from `backupBatches`.
void Outbox::markBackedUp(const BackupBatch& batch) {
    db_.write({"sunatOutbox"}, [&](Transaction& tx) {
        for (const auto& [id, fingerprint] : batch.fingerprints) {
            auto entry = tx.get("sunatOutbox", id);
            // An entry that changed during the upload is skipped and goes out again with its new
            // state. Writing "backupKey" does not itself count as a change, since the fingerprint
            // does not include it.
            if (!entry || backupFingerprint(*entry) != fingerprint) continue;
            (*entry)["backupKey"] = fingerprint;
            tx.put("sunatOutbox", *entry);
        }
    });
}

}  // namespace tiquel::einvoice
