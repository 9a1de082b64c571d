/*
 * Follows outbox entries from a recorded sale to a final answer, using a temporary store and
 * made-up answers instead of a network. Entries found by due() go through prepare(), which settles
 * the ones that cannot be sent or returns a request; readBillingAnswer() classifies the reply and
 * apply() writes it to the entry and to the sale or cancellation. The entry's status, attempts and
 * nextAttemptAt decide whether it is picked up again. The last tests cover credit notes and their
 * numbering, merging the cloud's backlog, and copying entries to the backup.
 */
#include "einvoice/outbox.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/random.hpp"
#include "outbox_sale.hpp"
#include "store/database.hpp"
#include "store_fixture.hpp"

using namespace tiquel::einvoice;
using nlohmann::json;
using tiquel::store::Transaction;

namespace {

tiquel::core::TimePoint at(const char* iso) {
    tiquel::core::TimePoint t;
    tiquel::core::parse_iso_utc(iso, t);
    return t;
}

// A complete final answer. Tests change one field of a copy, so the difference in outcome comes
// from that field.
const json kAccepted = {
    {"status", "ACCEPTED"},
    {"digest_value", "abc="},
    {"qr_text", "20123456789|03|B001|7|0.76|5.00|2027-01-02|1|00000000|abc=|"},
    {"sunat_response", {{"code", "0"}, {"description", "La Boleta numero B001-7, ha sido aceptada"}}}};

json with_status(const char* status) {
    json a = kAccepted;
    a["status"] = status;
    return a;
}

// A device's outbox beside its sales, as the sale recording and the cancellation leave them.
struct Till {
    // The outbox is built on this store's database, so the store must be declared first.
    tiquel::test::TempStore s;
    Outbox outbox{*s.db};
    tiquel::core::TimePoint now = at("2027-01-02T15:00:00.000Z");

    void sale(const std::string& id, long long correlative = 7, const char* created = "2027-01-02T14:00:00.000Z",
              json extra = json::object()) {
        tiquel::test::put_live_sale(*s.db, id, correlative, created, extra);
    }
    // The sale cancelled with its credit note waiting.
    void cancel(const std::string& id, const char* saleStatus) {
        // The sale and its cancellation change in one transaction, so the note is never stored
        // without them. The caller picks the sale's SUNAT status, because a note may be created
        // before or after the sale is answered.
        s.db->write({"sales", "saleCancellations", "sunatOutbox"}, [&](Transaction& tx) {
            json sale = *tx.get("sales", id);
            sale["sunatStatus"] = saleStatus;
            sale["status"] = "CANCELLED";
            tx.put("sales", sale);
            json cancellation = {{"id", "c-" + id},
                                 {"saleId", id},
                                 {"tenantId", "t1"},
                                 {"reason", "Cliente se arrepintio"},
                                 {"cancelledAt", "2027-01-02T14:30:00.000Z"}};
            // Fills the note's status and number into the cancellation, so this must run before
            // the cancellation is stored. The suffix 001 becomes series B001 for a boleta.
            addCreditNoteEntry(tx, sale, cancellation, "001", at("2027-01-02T14:30:00.000Z"));
            tx.put("saleCancellations", cancellation);
        });
    }
    json get(const char* table, const std::string& id) {
        // A missing row comes back as JSON null, which lets tests check that an entry was not
        // created.
        return s.db->read({table}, [&](Transaction& tx) { return tx.get(table, id).value_or(json()); });
    }
    // Overwrites the named top-level fields and keeps the rest. The row must already exist.
    void edit(const char* table, const std::string& id, const json& changes) {
        s.db->write({table}, [&](Transaction& tx) {
            json r = *tx.get(table, id);
            r.update(changes);
            tx.put(table, r);
        });
    }
    // One entry through the pass with the service's answer.
    bool send(const std::string& entry, int http, const json& body) {
        const auto d = outbox.prepare(entry, now);
        EXPECT_TRUE(d) << entry;
        return d && outbox.apply(*d, readBillingAnswer(http, body), now);
    }
};

TEST(Outbox, PausesGrowWithTheAttempts) {
    // The index is the number of attempts already counted, and the pause stops growing at 60
    // minutes from the sixth on.
    const int expected[] = {1, 1, 2, 5, 15, 30, 60, 60, 60};
    for (int n = 0; n < 9; ++n) EXPECT_EQ(outboxPauseMinutes(n), expected[n]) << n;
}

TEST(Outbox, AnswersAreReadByTheirStatusAndTheirBody) {
    using Kind = BillingAnswer::Kind;
    json no_qr = kAccepted;
    no_qr.erase("qr_text");
    // Both the HTTP code and the body decide. A 200 without its QR text or with an unknown status
    // counts as unavailable, so the document is tried again instead of being marked as answered.
    // 422 and 409 are refusals of the request itself, while 401 is treated like an outage. Errors
    // may be a plain string or an object whose fields are a list or a map; the parts are joined
    // after the message.
    const struct {
        int http;
        json body;
        Kind kind;
        std::string error;
    } cases[] = {
        {200, kAccepted, Kind::Delivered, ""},
        {202, with_status("TICKET_PENDING"), Kind::Delivered, ""},
        {200, no_qr, Kind::Unavailable, "Respuesta incompleta del servicio de facturacion"},
        {200, with_status("LISTO"), Kind::Unavailable, "Respuesta incompleta del servicio de facturacion"},
        {422,
         {{"error", {{"message", "Datos invalidos"}, {"fields", {{"series", "serie mal"}, {"total", "no cuadra"}}}}}},
         Kind::Invalid,
         "Datos invalidos: serie mal; no cuadra"},
        {409, {{"error", "Otro cuerpo con la misma clave"}}, Kind::Invalid, "Otro cuerpo con la misma clave"},
        {500, json::object(), Kind::Unavailable, "Servicio de facturacion respondio 500"},
        {503,
         {{"error", {{"fields", {"sin certificado"}}}}},
         Kind::Unavailable,
         "Servicio de facturacion respondio 503: sin certificado"},
        {401, nullptr, Kind::Unavailable, "Servicio de facturacion respondio 401"},
        {0, nullptr, Kind::Unavailable, "Sin conexion con el servicio de facturacion"},
    };
    for (const auto& c : cases) {
        const auto a = readBillingAnswer(c.http, c.body);
        EXPECT_EQ(a.kind, c.kind) << c.http << " " << c.body;
        EXPECT_EQ(a.error, c.error) << c.http << " " << c.body;
    }
    const auto a = readBillingAnswer(200, kAccepted);
    EXPECT_EQ(a.responseCode, "0");
    EXPECT_EQ(a.responseDescription, "La Boleta numero B001-7, ha sido aceptada");
}

TEST(Outbox, TheServiceDownStopsThePassAtTheFirstDocument) {
    Till till;
    till.sale("a", 1, "2027-01-02T14:00:00.000Z");
    till.sale("b", 2, "2027-01-02T14:01:00.000Z");
    till.sale("c", 3, "2027-01-02T14:02:00.000Z");
    const auto due = till.outbox.due(till.now);
    ASSERT_EQ(due, (std::vector<std::string>{"sale-a", "sale-b", "sale-c"}));
    // False tells the caller to stop the pass: with the service down, the next documents would
    // fail too.
    EXPECT_FALSE(till.send(due[0], 0, nullptr));
    const json a = till.get("sunatOutbox", "sale-a");
    EXPECT_EQ(a["status"], "PENDING");
    EXPECT_EQ(a["attempts"], 1);
    // The attempt is counted before the pause is chosen, so one attempt gives one minute.
    EXPECT_EQ(a["nextAttemptAt"], "2027-01-02T15:01:00.000Z");
    EXPECT_EQ(a["lastError"], "Sin conexion con el servicio de facturacion");
    // The failure belongs to the document that was tried. The others keep zero attempts and no
    // error, so their own pauses do not grow.
    for (const char* other : {"sale-b", "sale-c"}) {
        EXPECT_EQ(till.get("sunatOutbox", other)["attempts"], 0);
        EXPECT_FALSE(till.get("sunatOutbox", other).contains("lastError"));
    }
    EXPECT_EQ(till.get("sales", "a")["sunatStatus"], "PENDIENTE_ENVIO");  // an outage changes no outcome
    // Until its pause passed, the first one waits behind the others.
    EXPECT_EQ(till.outbox.due(till.now), (std::vector<std::string>{"sale-b", "sale-c"}));
}

TEST(Outbox, APendingTicketWaitsLongerEachTimeAndTheSaleShowsSent) {
    Till till;
    till.sale("a");
    // The pauses after the first, second and third attempt are 1, 2 and 5 minutes, each counted
    // from the moment of that attempt: 15:00, 15:01 and 15:03.
    const char* expected[] = {"2027-01-02T15:01:00.000Z", "2027-01-02T15:03:00.000Z", "2027-01-02T15:08:00.000Z"};
    for (const char* next : expected) {
        // A pending ticket counts as delivered, so the pass may go on to the next document.
        EXPECT_TRUE(till.send("sale-a", 202, with_status("TICKET_PENDING")));
        const json e = till.get("sunatOutbox", "sale-a");
        EXPECT_EQ(e["status"], "AWAITING_RESULT");
        EXPECT_EQ(e["nextAttemptAt"], next);
        // Setting the clock to exactly the due time is enough for the next prepare() to accept the
        // entry.
        till.now = at(next);
    }
    EXPECT_EQ(till.get("sunatOutbox", "sale-a")["attempts"], 3);
    EXPECT_EQ(till.get("sales", "a")["sunatStatus"], "ENVIADO");
}

TEST(Outbox, AFinalAnswerIsStoredOnTheSaleAndEndsTheEntry) {
    Till till;
    till.sale("a");
    // Leaves an error from an earlier outage, to show that a final answer clears it.
    till.edit("sunatOutbox", "sale-a", {{"lastError", "Sin conexion con el servicio de facturacion"}});
    json answer = kAccepted;
    // The length 10 is that of the text without its terminator. The decoded XML is expected on the
    // sale as xmlContent.
    answer["xml_signed_base64"] = tiquel::core::to_base64(reinterpret_cast<const unsigned char*>("<Invoice/>"), 10);
    EXPECT_TRUE(till.send("sale-a", 200, answer));
    const json e = till.get("sunatOutbox", "sale-a");
    EXPECT_EQ(e["status"], "DONE");
    EXPECT_EQ(e["attempts"], 1);
    EXPECT_FALSE(e.contains("lastError"));
    const json sale = till.get("sales", "a");
    EXPECT_EQ(sale["sunatStatus"], "ACEPTADO");
    EXPECT_EQ(sale["sunatHash"], "abc=");
    EXPECT_EQ(sale["sunatQrData"], kAccepted["qr_text"]);
    EXPECT_EQ(sale["sunatCdrResponseCode"], "0");
    EXPECT_EQ(sale["sunatCdrDescription"], "La Boleta numero B001-7, ha sido aceptada");
    EXPECT_EQ(sale["sunatSentAt"], "2027-01-02T15:00:00.000Z");
    EXPECT_EQ(sale["xmlContent"], "<Invoice/>");
    EXPECT_TRUE(till.outbox.due(at("2030-01-01T00:00:00.000Z")).empty());  // never picked up again

    // Each status ends the entry, so each one needs a fresh till. The service's names are
    // translated to the ones stored on the sale.
    for (const auto& [status, stored] : {std::pair{"ACCEPTED_WITH_WARNINGS", "OBSERVADO"},
                                         {"REJECTED_BY_SUNAT", "RECHAZADO"},
                                         {"SIMULADO", "SIMULADO"}}) {
        Till other;
        other.sale("a");
        EXPECT_TRUE(other.send("sale-a", 200, with_status(status)));
        EXPECT_EQ(other.get("sunatOutbox", "sale-a")["status"], "DONE");
        EXPECT_EQ(other.get("sales", "a")["sunatStatus"], stored);
    }
}

TEST(Outbox, ARefusedRequestFailsTheDocumentAndTheSaleSaysWhy) {
    Till till;
    till.sale("a");
    // A refusal still returns true: the service is up, and only this document is at fault, so the
    // others can go on.
    EXPECT_TRUE(till.send("sale-a", 422, {{"error", {{"message", "El total no cuadra"}}}}));
    const json e = till.get("sunatOutbox", "sale-a");
    EXPECT_EQ(e["status"], "FAILED");
    EXPECT_EQ(e["lastError"], "El total no cuadra");
    EXPECT_EQ(till.get("sales", "a")["sunatStatus"], "EXCEPCION");
    EXPECT_EQ(till.get("sales", "a")["sunatCdrDescription"], "El total no cuadra");
    // A failed entry is not due even years later; sending the same request again would be refused
    // again.
    EXPECT_TRUE(till.outbox.due(at("2030-01-01T00:00:00.000Z")).empty());
}

TEST(Outbox, EntriesThatCannotBeSentAreSettledBeforeAnyCall) {
    Till till;
    // The sale is gone from this device.
    till.sale("gone");
    // Removes the sale but leaves its entry. With no sale to carry the reason, the entry's
    // lastError is the place where it can be read.
    till.s.db->write({"sales"}, [](Transaction& tx) { tx.remove("sales", "gone"); });
    EXPECT_FALSE(till.outbox.prepare("sale-gone", till.now));
    EXPECT_EQ(till.get("sunatOutbox", "sale-gone")["status"], "FAILED");
    EXPECT_EQ(till.get("sunatOutbox", "sale-gone")["lastError"], "La venta ya no existe en este equipo");
    // The signed request kept on the device no longer reads as JSON.
    till.sale("bad");
    // The payload is cut off in the middle of an object. The entry is failed instead of falling
    // back to an unsigned request built from the sale, and the reason is also written to the sale.
    till.edit("sunatOutbox", "sale-bad", {{"signedXml", "<Invoice/>"}, {"signedPayload", "{roto"}});
    EXPECT_FALSE(till.outbox.prepare("sale-bad", till.now));
    EXPECT_EQ(till.get("sunatOutbox", "sale-bad")["status"], "FAILED");
    EXPECT_EQ(till.get("sales", "bad")["sunatStatus"], "EXCEPCION");
    EXPECT_EQ(till.get("sales", "bad")["sunatCdrDescription"], "El comprobante firmado en la caja esta danado");
    // A sale whose document cannot be built says it in the rule's words.
    till.sale("empty");
    // Takes away the sale's one line. The error thrown while building the request is stored word
    // for word on the sale.
    till.s.db->write({"saleItems"}, [](Transaction& tx) { tx.remove("saleItems", "empty-1"); });
    EXPECT_FALSE(till.outbox.prepare("sale-empty", till.now));
    EXPECT_EQ(till.get("sales", "empty")["sunatCdrDescription"], "La venta no tiene lineas para el comprobante");
}

TEST(Outbox, ASignedDocumentIsRegisteredAndAnUnsignedOneBuiltFromTheSale) {
    Till till;
    till.sale("a");
    // The accented letters and the entity show that the XML comes through base64 byte for byte.
    // The remaining fields of the request come from the stored payload, not from the sale.
    const std::string xml = "<Invoice>ñandú &amp;</Invoice>";
    till.edit("sunatOutbox", "sale-a", {{"signedXml", xml}, {"signedPayload", R"({"idempotency_key":"sale-a"})"}});
    const auto signed_one = till.outbox.prepare("sale-a", till.now);
    ASSERT_TRUE(signed_one);
    EXPECT_EQ(signed_one->kind, "register-signed");
    EXPECT_EQ(signed_one->body["idempotency_key"], "sale-a");
    EXPECT_EQ(tiquel::core::from_base64(signed_one->body["xml_signed_base64"].get<std::string>()), xml);

    // With no signed XML on the entry, the request is built from the sale and its lines, and the
    // document type chooses the kind.
    till.sale("b", 8);
    const auto built = till.outbox.prepare("sale-b", till.now);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->kind, "boleta");
    EXPECT_EQ(built->body["idempotency_key"], "sale-b");
    EXPECT_EQ(built->body["items"].size(), 1u);

    // An invoice needs a customer number whose check digit holds. The weighted sum is 10 + 3 + 35
    // + 27 + 14 = 89, which leaves 1 when divided by 11; 11 - 1 = 10 is written as 0, the final
    // digit.
    till.sale("f", 9, "2027-01-02T14:00:00.000Z",
              {{"documentType", "FACTURA"},
               {"series", "F001"},
               {"customerDocumentNumber", "20100070970"},
               {"customerName", "Supermercados Peruanos S.A."}});
    const auto invoice = till.outbox.prepare("sale-f", till.now);
    ASSERT_TRUE(invoice) << till.get("sunatOutbox", "sale-f");
    EXPECT_EQ(invoice->kind, "invoice");
}

TEST(Outbox, ASigningEntryWaitsItsTwoMinutesThenGoesUnsigned) {
    Till till;
    till.sale("a");
    till.edit("sunatOutbox", "sale-a", {{"status", "SIGNING"}, {"nextAttemptAt", "2027-01-02T15:02:00.000Z"}});
    EXPECT_TRUE(till.outbox.due(till.now).empty());
    EXPECT_FALSE(till.outbox.prepare("sale-a", till.now));  // not due: untouched
    EXPECT_EQ(till.get("sunatOutbox", "sale-a")["status"], "SIGNING");
    // At exactly the due time prepare() takes the entry over and moves it to PENDING. A signing
    // that comes later then finds it is no longer in SIGNING and leaves it alone, so the document
    // does not go out in two forms.
    till.now = at("2027-01-02T15:02:00.000Z");
    const auto d = till.outbox.prepare("sale-a", till.now);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->kind, "boleta");
    EXPECT_EQ(till.get("sunatOutbox", "sale-a")["status"], "PENDING");
}

TEST(Outbox, SameCreationTimeGoesInCorrelativeOrder) {
    Till till;
    // The higher number is saved first, so insertion order would give the wrong answer. The last
    // sale has the lowest number but a later time, which shows that time is compared before the
    // correlative.
    till.sale("x", 12, "2027-01-02T14:00:00.000Z");
    till.sale("y", 11, "2027-01-02T14:00:00.000Z");
    till.sale("z", 2, "2027-01-02T14:05:00.000Z");
    EXPECT_EQ(till.outbox.due(till.now), (std::vector<std::string>{"sale-y", "sale-x", "sale-z"}));
}

TEST(Outbox, ACreditNoteFollowsItsSale) {
    Till till;
    till.sale("a");
    // The sale has not been answered yet, so its note is created but has to wait for it.
    till.cancel("a", "PENDIENTE_ENVIO");
    const json note = till.get("sunatOutbox", "note-a");
    EXPECT_EQ(note["documentType"], "NOTA_CREDITO");
    EXPECT_EQ(note["series"], "B001");
    // No earlier note exists in this series, so numbering starts at 1.
    EXPECT_EQ(note["correlative"], 1);
    EXPECT_EQ(till.get("saleCancellations", "c-a")["creditNoteStatus"], "PENDIENTE_ENVIO");

    // The sale still waits: the note waits five minutes each pass, counting nothing.
    EXPECT_FALSE(till.outbox.prepare("note-a", till.now));
    EXPECT_EQ(till.get("sunatOutbox", "note-a")["nextAttemptAt"], "2027-01-02T15:05:00.000Z");
    // Waiting for the sale is not a failed attempt. Counting it would lengthen the pauses before
    // the note was ever sent.
    EXPECT_EQ(till.get("sunatOutbox", "note-a")["attempts"], 0);

    // Once the sale is accepted the note goes, numbered as it was given.
    till.edit("sales", "a", {{"sunatStatus", "ACEPTADO"}});
    // The clock moves to the time the waiting note was put off to; before that it would not be
    // due.
    till.now = at("2027-01-02T15:05:00.000Z");
    const auto d = till.outbox.prepare("note-a", till.now);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->kind, "credit-note");
    EXPECT_EQ(d->body["idempotency_key"], "note-a");
    EXPECT_EQ(d->body["document_type"], "07");
    EXPECT_EQ(d->body["reference"]["document_number"], "B001-000007");
    EXPECT_EQ(d->body["reference"]["reason_description"], "Cliente se arrepintio");
    // The answer to a note is written to the cancellation, under the creditNote fields, so it
    // cannot overwrite the answer to the sale.
    EXPECT_TRUE(till.outbox.apply(*d, readBillingAnswer(200, kAccepted), till.now));
    const json cancellation = till.get("saleCancellations", "c-a");
    EXPECT_EQ(cancellation["creditNoteStatus"], "ACEPTADO");
    EXPECT_EQ(cancellation["creditNoteHash"], "abc=");
    EXPECT_EQ(till.get("sales", "a")["sunatStatus"], "ACEPTADO");  // the sale keeps its own answer

    // A note whose sale SUNAT did not accept is never sent.
    Till refused;
    refused.sale("r");
    // The note is created while the sale still shows ACEPTADO, and the rejection comes afterwards.
    // This is why prepare() must look at the sale again instead of relying on its status at
    // cancellation.
    refused.cancel("r", "ACEPTADO");
    refused.edit("sales", "r", {{"sunatStatus", "RECHAZADO"}});
    EXPECT_FALSE(refused.outbox.prepare("note-r", refused.now));
    // The entry ends as DONE, not FAILED, because there is nothing left to cancel. The
    // cancellation loses its pending status and keeps the reason instead.
    EXPECT_EQ(refused.get("sunatOutbox", "note-r")["status"], "DONE");
    EXPECT_EQ(refused.get("sunatOutbox", "note-r")["lastError"], kNotAcceptedOriginal);
    EXPECT_FALSE(refused.get("saleCancellations", "c-r").contains("creditNoteStatus"));
    EXPECT_EQ(refused.get("saleCancellations", "c-r")["creditNoteCdrDescription"], kNotAcceptedOriginal);

    // Without its cancellation the note has nothing to answer.
    Till lost;
    lost.sale("l");
    lost.cancel("l", "ACEPTADO");
    // The sale is still there, but the note takes its reason and date from the cancellation, so it
    // cannot be built.
    lost.s.db->write({"saleCancellations"}, [](Transaction& tx) { tx.remove("saleCancellations", "c-l"); });
    EXPECT_FALSE(lost.outbox.prepare("note-l", lost.now));
    EXPECT_EQ(lost.get("sunatOutbox", "note-l")["lastError"], "La venta anulada ya no existe en este equipo");
}

TEST(Outbox, CreditNotesAreNeededOnlyForLiveDocumentsAndNumberedAfterTheLastOne) {
    // A note is needed for a boleta or invoice that is accepted or still waiting, since a waiting
    // one may yet be accepted. Rejected, failed and simulated sales need none. A series starting
    // with S rules it out even when the status says ACEPTADO.
    const struct {
        json sale;
        bool needed;
    } cases[] = {
        {{{"documentType", "BOLETA"}, {"series", "B001"}, {"sunatStatus", "ACEPTADO"}}, true},
        {{{"documentType", "FACTURA"}, {"series", "F0A1"}, {"sunatStatus", "PENDIENTE_ENVIO"}}, true},
        {{{"documentType", "NOTA_VENTA"}, {"series", "N001"}}, false},
        {{{"documentType", "BOLETA"}, {"series", "B001"}, {"isSimulation", true}}, false},
        {{{"documentType", "BOLETA"}, {"series", "B001"}, {"sunatStatus", "RECHAZADO"}}, false},
        {{{"documentType", "BOLETA"}, {"series", "B001"}, {"sunatStatus", "EXCEPCION"}}, false},
        {{{"documentType", "BOLETA"}, {"series", "B001"}, {"sunatStatus", "SIMULADO"}}, false},
        {{{"documentType", "BOLETA"}, {"series", "SB01"}, {"sunatStatus", "ACEPTADO"}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(needsCreditNote(c.sale), c.needed) << c.sale;

    Till till;
    till.sale("a");
    till.sale("b", 8);
    // An older note of the same tenant and series, number 4, makes the next one 5. The second
    // cancellation must then see the number just given and take 6.
    till.s.db->write({"saleCancellations"}, [](Transaction& tx) {
        tx.put("saleCancellations", {{"id", "old"},
                                     {"saleId", "x"},
                                     {"tenantId", "t1"},
                                     {"creditNoteSeries", "B001"},
                                     {"creditNoteCorrelative", 4}});
    });
    till.cancel("a", "ACEPTADO");
    EXPECT_EQ(till.get("sunatOutbox", "note-a")["correlative"], 5);
    till.cancel("b", "ACEPTADO");
    EXPECT_EQ(till.get("sunatOutbox", "note-b")["correlative"], 6);

    // An empty suffix means the till has no series yet. The error is caught inside the
    // transaction, and the outbox row passed as the sale serves only to reach that check.
    till.s.db->write({"sunatOutbox", "saleCancellations"}, [&](Transaction& tx) {
        json c = {{"id", "c"}};
        try {
            addCreditNoteEntry(tx, *tx.get("sunatOutbox", "sale-a"), c, "", till.now);
            ADD_FAILURE() << "sin serie";
        } catch (const tiquel::UserError& e) {
            EXPECT_STREQ(e.what(),
                         "Esta caja aun no tiene serie SUNAT registrada para esta tienda: conectela a internet un "
                         "momento para anular una boleta o factura electronica.");
        }
    });
}

TEST(Outbox, TheCloudsBacklogAddsOnlyWhatThisDeviceCanSend) {
    Till till;
    till.sale("here");
    till.s.db->write({"saleCancellations"}, [](Transaction& tx) {
        tx.put("saleCancellations", {{"id", "c"}, {"saleId", "here"}, {"tenantId", "t1"}});
    });
    // Two of these five rows should be added: the signed sale, which carries its own XML and
    // payload, and the note whose sale and cancellation are on this device. An unsigned row for a
    // sale that is not here could not be built, and the lost note has no cancellation to answer.
    const json rows = {
        {{"id", "sale-here"}, {"tenant_id", "t1"}, {"sale_id", "here"}, {"status", "PENDING"}},  // already here
        {{"id", "sale-elsewhere"}, {"tenant_id", "t1"}, {"sale_id", "elsewhere"}, {"status", "PENDING"}},
        {{"id", "sale-signed"},
         {"tenant_id", "t1"},
         {"sale_id", "signed"},
         {"series", "B001"},
         {"correlative", 9},
         {"status", "AWAITING_RESULT"},
         {"signed_xml", "<Invoice/>"},
         {"signed_payload", "{}"},
         {"created_at", "2027-01-01T10:00:00.000Z"}},
        {{"id", "note-here"}, {"tenant_id", "t1"}, {"sale_id", "here"}, {"status", "PENDING"}},
        {{"id", "note-lost"}, {"tenant_id", "t1"}, {"sale_id", "lost"}, {"signed_xml", "<CreditNote/>"}},
    };
    EXPECT_EQ(till.outbox.mergeBacklog(rows, till.now), 2);
    EXPECT_TRUE(till.get("sunatOutbox", "sale-elsewhere").is_null());
    EXPECT_TRUE(till.get("sunatOutbox", "note-lost").is_null());
    const json signed_row = till.get("sunatOutbox", "sale-signed");
    EXPECT_EQ(signed_row["status"], "AWAITING_RESULT");
    EXPECT_EQ(signed_row["signedXml"], "<Invoice/>");
    // The original creation time is kept, so the entry takes its place among the others by age.
    // The row brought no next attempt, so it is due at once.
    EXPECT_EQ(signed_row["createdAt"], "2027-01-01T10:00:00.000Z");
    EXPECT_EQ(signed_row["nextAttemptAt"], "2027-01-02T15:00:00.000Z");
    EXPECT_EQ(till.get("sunatOutbox", "note-here")["documentType"], "NOTA_CREDITO");
    // Rows are matched by id, so merging the same backlog again adds nothing and leaves the
    // entries' progress alone.
    EXPECT_EQ(till.outbox.mergeBacklog(rows, till.now), 0);
}

TEST(Outbox, TheBackupCopiesWhatChangedInBatchesAndMarksOnlyWhatStayedTheSame) {
    Till till;
    // One sale a minute from 10:00 to 12:29, so index 75 is 11:15. Distinct times give the entries
    // a known order, which the checks on items 0 and 1 rely on.
    for (int i = 0; i < 150; ++i) {
        char created[32];
        std::snprintf(created, sizeof created, "2027-01-02T1%d:%02d:00.000Z", i / 60, i % 60);
        till.sale("s" + std::to_string(i), i + 1, created);
    }
    // The simulated series keeps this entry out of the backup: 151 entries are stored, yet the
    // batches hold 100 + 50.
    till.sale("simulated", 1);
    till.edit("sunatOutbox", "sale-simulated", {{"series", "SB01"}});
    till.edit("sunatOutbox", "sale-s0", {{"lastError", std::string(600, 'x')}, {"signedXml", "<Invoice/>"}});
    auto batches = till.outbox.backupBatches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].items.size(), 100u);
    EXPECT_EQ(batches[1].items.size(), 50u);
    EXPECT_EQ(batches[0].items[0]["id"], "sale-s0");
    EXPECT_EQ(batches[0].items[0]["lastError"].get<std::string>().size(), 500u);
    // The copy's error is cut to 500 characters, but the fingerprint holds all 600 along with the
    // status and a mark for signed entries. A change in the part that was cut off is therefore
    // still noticed.
    EXPECT_EQ(batches[0].fingerprints[0].second, "PENDING|firmado|" + std::string(600, 'x'));
    EXPECT_EQ(batches[0].items[1]["id"], "sale-s1");

    // An entry that moved on while its batch was on its way is copied again next time.
    till.edit("sunatOutbox", "sale-s1", {{"status", "DONE"}});
    till.outbox.markBackedUp(batches[0]);
    till.outbox.markBackedUp(batches[1]);
    batches = till.outbox.backupBatches();
    // The other 149 entries were marked and are left out, so a single batch with the changed entry
    // remains, now carrying its new status.
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].items.size(), 1u);
    EXPECT_EQ(batches[0].items[0]["id"], "sale-s1");
    EXPECT_EQ(batches[0].items[0]["status"], "DONE");
}

}  // namespace
