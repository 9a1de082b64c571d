// The synchronisation cycle: which stores exist on both sides, the download with its cursors,
// the upload, restoring lost records; and the first download of a business.
#include <algorithm>
#include <map>

#include "core/clock.hpp"
#include "core/fields.hpp"
#include "core/links.hpp"
#include "core/log.hpp"
#include "store/business.hpp"
#include "store/database.hpp"
#include "store/local_store.hpp"
#include "store/product_search.hpp"
#include "store/schema.hpp"
#include "sync/download.hpp"
#include "sync/runner.hpp"
#include "sync/waiter_scope.hpp"

namespace tiquel::sync {

using core::text_of;

using store::Query;
using store::Transaction;

namespace {

// The restore and verification reads use this list as it stands; pull_page alone has a shorter one
// to fall back on.
constexpr const char* kSyncRecordColumns = "tenant_id,entity,id,data,updated_at,deleted_at";
constexpr const char* kCloudUnreachable = "No se pudo consultar la nube";
constexpr const char* kActiveStoreUnknown =
    "La tienda activa no está registrada en la nube o este equipo no está autorizado para ella: sus datos siguen "
    "solo en este equipo";

// A cloud that predates deletions answers that the column does not exist.
bool missing_deleted_at(const std::string& error) {
    // Both parts must be there: the column's name and the phrase, in English or Spanish. An error
    // that merely mentions deleted_at is not taken for a missing column.
    return error.find("deleted_at") != std::string::npos &&
           (error.find("does not exist") != std::string::npos || error.find("no existe") != std::string::npos);
}

// The total of a counted read ("0-0/57", "*/57").
std::int64_t counted_total(const CloudAnswer& answer) {
    const auto slash = answer.content_range.rfind('/');
    if (slash == std::string::npos) return -1;
    try {
        return std::stoll(answer.content_range.substr(slash + 1));
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace

// ---- The cycle ---------------------------------------------------------------------------

namespace {

// Lives in a shared_ptr held by the callbacks of one cycle. The type is local to this source, so
// the runner's methods receive it as shared_ptr<void> and cast it back.
struct CycleState {
    std::string tenant;
    SyncRunner::PageObserver observer;
    std::function<void(CycleResult)> done;
    CycleResult result;
    std::string root;
    std::vector<std::string> local_scope;
    std::vector<std::string> cloud_ids;
    std::vector<std::string> unknown;  // local stores the cloud does not have
    // Index of the next store to offer to the cloud; it survives from one register_unknown_stores
    // call to the next.
    std::size_t next_unknown = 0;
    // The stores this cycle works on: the cloud's own plus those registered on the way. It becomes
    // the reported scope and is what the download and the upload receive.
    std::vector<std::string> list;
    bool stores_changed = false;
};

}  // namespace

// Runs the cycle as a chain of callbacks: the cloud's store list is compared with the local one
// here, register_unknown_stores settles the rest and then starts download, upload and restore. The
// outcome reaches done either through fail or after the restore; when alive turns false, the
// callbacks return without calling it.
void SyncRunner::cycle_body(const std::string& tenantId, PageObserver observer, std::function<void(CycleResult)> done) {
    auto st = std::make_shared<CycleState>();
    st->tenant = tenantId;
    st->observer = std::move(observer);
    st->done = std::move(done);
    // Each callback tests this before it touches the runner through this, since an answer can
    // arrive after the runner has stopped being usable.
    const auto alive = alive_.watch();
    // Any exception ends the cycle as a network failure, as a lost connection would.
    auto fail = [st](const std::string& message, bool network) {
        st->result.success = false;
        st->result.error = message.empty() ? "Fallo de conexion" : message;
        st->result.isNetworkError = network;
        // Stores added or removed before the failure are already written, so the caller must still
        // hear that data and stores changed.
        st->result.dataChanged = st->result.dataChanged || st->stores_changed;
        st->result.tenantsChanged = st->result.tenantsChanged || st->stores_changed;
        st->done(st->result);
    };

    try {
        // 1. The store, its business and the business's other stores on this device.
        ctx_.db->read({"tenants"}, [&](Transaction& tx) {
            st->local_scope = store::business_stores(tx, tenantId);
            // The first entry of business_stores is taken as the root of the business, so that
            // list must not be empty and its order matters.
            st->root = st->local_scope.front();
        });
    } catch (const std::exception& e) {
        return fail(e.what(), true);
    }
    // A provisional scope: a cycle that fails before step 6 reports the stores known locally.
    // Later it is replaced by the final list.
    st->result.scope = st->local_scope;
    auto client = cloud_client();
    if (!client) return fail("fetch failed: este equipo no tiene nube configurada", true);

    // 2. The business's stores in the cloud.
    const std::string query =
        "tenants?select=*&or=" + core::percent_encode("(id.eq." + st->root + ",parent_tenant_id.eq." + st->root + ")");
    // The request captures its own copies of the client and the query, so it depends on nothing in
    // the runner while it runs; the second function then handles the answer.
    core::run_then<CloudAnswer>(
        offload_, [c = *client, query] { return c.read(query); },
        [this, st, fail, alive](CloudAnswer answer) {
            if (!alive) return;
            // An unreadable list must end the cycle here. Taken as an empty one, it would make
            // each local store look absent from the cloud in the steps below.
            if (!answer.ok || !answer.body.is_array()) return fail(kCloudUnreachable, true);
            try {
                const std::string now = now_iso();
                std::vector<Json> rows = answer.body.get<std::vector<Json>>();
                bool root_in_cloud = false;
                for (const auto& r : rows) {
                    const std::string id = text_of(r, "id");
                    if (id.empty()) continue;
                    st->cloud_ids.push_back(id);
                    // Tells whether the answer includes the root itself. Step 4 deletes nothing
                    // without it, so an empty or partial list cannot wipe the business's stores
                    // from the device.
                    root_in_cloud = root_in_cloud || id == st->root;
                }
                store::LocalStore local(*ctx_.db);
                // 3. Stores new in the cloud become local stores, in step with the cloud.
                for (const auto& r : rows) {
                    const std::string id = text_of(r, "id");
                    if (id.empty()) continue;
                    local.update_tenant_keeping_sync_state(
                        id, [&](const std::optional<Json>& current) -> std::optional<Json> {
                            // A store already on the device yields nothing here, so just a new one
                            // is built from the cloud's row and marks stores_changed.
                            if (current) return std::nullopt;
                            st->stores_changed = true;
                            return tenant_from_cloud(r, now);
                        });
                }
                // 4. Stores gone from the cloud that this device had synchronised.
                std::vector<std::string> gone;
                if (root_in_cloud) {
                    ctx_.db->read({"syncState"}, [&](Transaction& tx) {
                        for (const auto& id : st->local_scope) {
                            if (id == st->root ||
                                std::find(st->cloud_ids.begin(), st->cloud_ids.end(), id) != st->cloud_ids.end())
                                continue;
                            // The key is entity, tenant and record, and for a store the last two
                            // are the same id. The entry separates a store that was once in step
                            // from one that never reached the cloud. With R, A and B here and just
                            // R in the cloud, A having an entry and B none, A is removed and B
                            // goes on to registration.
                            if (tx.get("syncState", "tenants:" + id + ":" + id)) gone.push_back(id);
                        }
                    });
                }
                if (!gone.empty()) {
                    local.remove_tenants_data(gone);
                    st->stores_changed = true;
                }
                // 5. Local stores the cloud does not know.
                for (const auto& id : st->local_scope) {
                    if (std::find(st->cloud_ids.begin(), st->cloud_ids.end(), id) != st->cloud_ids.end()) continue;
                    // Without this test a store just removed as gone would be registered again,
                    // undoing its deletion in the cloud.
                    if (std::find(gone.begin(), gone.end(), id) != gone.end()) continue;
                    st->unknown.push_back(id);
                }
                st->list = st->cloud_ids;
            } catch (const std::exception& e) {
                return fail(e.what(), true);
            }
            register_unknown_stores(st, fail);
        });
}

// Handles one store per call and calls itself again from each answer, so registrations run one
// after another. When none remain, or there is no session, it falls through to the later steps of
// the cycle.
void SyncRunner::register_unknown_stores(std::shared_ptr<void> state,
                                         std::function<void(const std::string&, bool)> fail) {
    auto st = std::static_pointer_cast<CycleState>(state);
    const auto alive = alive_.watch();
    // The session is looked at again on each pass, so one that ends halfway leaves the remaining
    // stores to the loop that marks them skipped.
    if (st->next_unknown < st->unknown.size() && ctx_.cloud_session()) {
        // The index advances before the request goes out; a store that is refused is therefore not
        // offered a second time in this cycle.
        const std::string id = st->unknown[st->next_unknown++];
        auto client = cloud_client();
        std::optional<Json> tenant;
        try {
            tenant = ctx_.db->read({"tenants"}, [&](Transaction& tx) { return tx.get("tenants", id); });
        } catch (const std::exception& e) {
            return fail(e.what(), true);
        }
        // A store without a local row cannot be described to the cloud. It is noted as skipped and
        // the next one gets its turn, rather than ending the whole cycle.
        if (!client || !tenant) {
            st->result.skippedTenantIds.push_back(id);
            return register_unknown_stores(st, fail);
        }
        const std::string parent = text_of(*tenant, "parentTenantId");
        const std::string tax_id = text_of(*tenant, "taxId");
        // An empty parent or tax id is sent as JSON null instead of an empty string.
        Json p = {{"p_tenant_id", id},
                  {"p_parent_tenant_id", parent.empty() ? Json() : Json(parent)},
                  {"p_business_name", text_of(*tenant, "businessName")},
                  {"p_trade_name", text_of(*tenant, "tradeName")},
                  {"p_tax_id", tax_id.empty() ? Json() : Json(tax_id)},
                  {"p_is_sandbox", tenant->value("isSandbox", false) == true}};
        core::run_then<CloudAnswer>(
            offload_, [c = *client, p] { return c.rpc("register_store", p); },
            [this, st, fail, id, alive](CloudAnswer answer) {
                if (!alive) return;
                // A refusal does not end the cycle: the store is left out of the list. It turns
                // into a failure further down if it is the store in use.
                if (answer.ok)
                    st->list.push_back(id);
                else
                    st->result.skippedTenantIds.push_back(id);
                register_unknown_stores(st, fail);
            });
        return;
    }
    // Without a signed-in account the remaining stores stay on this device only.
    for (; st->next_unknown < st->unknown.size(); ++st->next_unknown)
        st->result.skippedTenantIds.push_back(st->unknown[st->next_unknown]);

    // 6. The cycle's list must hold the store in use.
    if (std::find(st->list.begin(), st->list.end(), st->tenant) == st->list.end())
        return fail(kActiveStoreUnknown, false);
    // From here the scope covers the stores the cloud has or has just accepted, including those
    // that were new to this device.
    st->result.scope = st->list;

    try {
        // 7. A waiter device holds only its part; any other downloads everything again after
        // leaving that scope.
        if (ctx_.waiter_device()) {
            // This has to come before the download, which reads the cursors that the other branch
            // may remove.
            reduce_to_waiter_scope(*ctx_.db, st->list, ctx_.device_id(), core::now_iso());
        } else {
            // A waiter-scope mark means that this device once held just part of the store. Its
            // cursor then stands past rows that were left out, so both go in one transaction and
            // the next download starts without a cursor. Stores without the mark keep theirs.
            ctx_.db->write({"appMeta"}, [&](Transaction& tx) {
                for (const auto& id : st->list)
                    if (tx.remove("appMeta", "sync:waiter-scope:" + id)) tx.remove("appMeta", kCursorPrefix + id);
            });
        }
    } catch (const std::exception& e) {
        return fail(e.what(), true);
    }

    // 8. Download, 9. upload, 10. restore lost records.
    pullChanges(st->list, st->observer, [this, st, fail, alive](PullResult pulled) {
        if (!alive) return;
        // Taken over before success is looked at, because a download that breaks off may have
        // applied pages already; fail keeps these flags and adds stores_changed.
        st->result.downloaded = pulled.downloaded;
        st->result.dataChanged = st->stores_changed || !pulled.changedEntities.empty();
        st->result.tenantsChanged = st->stores_changed || pulled.changedEntities.count("tenants") != 0;
        // Nothing is uploaded after a failed download.
        if (!pulled.success) return fail(pulled.error.value_or(""), pulled.isNetworkError);
        pushChanges(st->list, [this, st, alive](PushResult pushed) {
            if (!alive) return;
            // A failed upload does not go through fail: its outcome is copied and the lost records
            // are still restored, so done comes after both.
            st->result.success = pushed.success;
            st->result.uploaded = pushed.uploaded;
            st->result.error = pushed.error;
            st->result.isNetworkError = pushed.isNetworkError;
            st->result.rowError = pushed.rowError;
            // Restoring can add to dataChanged but leaves success and error as the upload set
            // them.
            restoreLostRecords(pushed.lost, [st](int restored) {
                if (restored > 0) st->result.dataChanged = true;
                st->done(st->result);
            });
        });
    });
}

// ---- Download ----------------------------------------------------------------------------

namespace {

// Position and running totals of one download across all its stores. index picks the store and
// offset the page within it; result adds up over all of them.
struct PullState {
    std::vector<std::string> tenants;
    SyncRunner::PageObserver observer;
    std::function<void(PullResult)> done;
    PullResult result;
    std::size_t index = 0;
    std::size_t offset = 0;
    // Stays fixed while a store's pages are read, whereas greatest moves forward. Offsets count
    // within the rows newer than since, so raising it between pages would shrink that set and make
    // the next offset jump over rows.
    std::string since;
    std::string greatest;
    bool with_deleted_at = true;
};

}  // namespace

// Downloads the stores one after another and stops at the first failure, keeping in the result
// what was applied until then. An empty list succeeds at once.
void SyncRunner::pullChanges(const std::vector<std::string>& tenants, PageObserver observer,
                             std::function<void(PullResult)> done) {
    auto st = std::make_shared<PullState>();
    st->tenants = tenants;
    st->observer = std::move(observer);
    st->done = std::move(done);
    pull_page(st);
}

void SyncRunner::pull_page(std::shared_ptr<void> state) {
    auto st = std::static_pointer_cast<PullState>(state);
    if (st->index >= st->tenants.size()) {
        st->result.success = true;
        return st->done(st->result);
    }
    const std::string tenant = st->tenants[st->index];
    try {
        // True on a store's first page. A retry without deleted_at also has offset 0, but greatest
        // is then filled if there was a cursor, so it is not read again; with no cursor, reading
        // it twice gives the same answer.
        if (st->offset == 0 && st->greatest.empty()) {
            const auto cursor = pull_cursor(*ctx_.db, tenant);
            st->since = pull_since(cursor);
            st->greatest = cursor.value_or("");
        }
    } catch (const std::exception& e) {
        st->result.error = e.what();
        st->result.isNetworkError = is_network_error(e.what());
        return st->done(st->result);
    }
    auto client = cloud_client();
    if (!client) {
        st->result.error = "fetch failed: este equipo no tiene nube configurada";
        st->result.isNetworkError = true;
        return st->done(st->result);
    }
    std::function<CloudAnswer()> call;
    if (ctx_.waiter_device()) {
        // The waiter's pages come from a remote function with the same since, offset and limit,
        // leaving entity and ids null. restore_batch and hydrate_verify call it with an entity and
        // no since instead.
        const Json p = {{"p_tenant_id", tenant}, {"p_since", st->since},   {"p_entity", nullptr},
                        {"p_ids", nullptr},      {"p_offset", st->offset}, {"p_limit", kPageRows}};
        call = [c = *client, p] { return c.rpc("waiter_sync_page", p); };
    } else {
        const std::string columns = st->with_deleted_at ? kSyncRecordColumns : "tenant_id,entity,id,data,updated_at";
        // Paging by offset needs a fixed order. Rows sharing an updated_at could otherwise swap
        // places between two requests and be missed or read twice, so entity and id break the tie.
        const std::string query = "sync_records?select=" + columns + "&tenant_id=eq." + core::percent_encode(tenant) +
                                  "&updated_at=gt." + core::percent_encode(st->since) +
                                  "&order=updated_at.asc,entity.asc,id.asc&limit=" + std::to_string(kPageRows) +
                                  "&offset=" + std::to_string(st->offset);
        call = [c = *client, query] { return c.read(query); };
    }
    core::run_then<CloudAnswer>(
        offload_, std::move(call), [this, st, tenant, alive = alive_.watch()](CloudAnswer answer) {
            if (!alive) return;
            if (!answer.ok || !answer.body.is_array()) {
                const std::string error = answer.ok ? "La nube envio una respuesta que no se pudo leer" : answer.error;
                // Repeats the same page with the shorter column list. Clearing the flag first is
                // what prevents a loop: if the error comes back, this test fails and the download
                // ends with it.
                if (st->with_deleted_at && missing_deleted_at(error)) {
                    st->with_deleted_at = false;
                    return pull_page(st);
                }
                st->result.error = error;
                st->result.isNetworkError = answer.network_error || is_network_error(error);
                return st->done(st->result);
            }
            const std::vector<Json> rows = answer.body.get<std::vector<Json>>();
            try {
                // The last argument is false while a first download is running, the value
                // hydrate_verify passes too. Those merges go unnoted, which is why hydrateDevice
                // asks for a full comparison at its end.
                for (const auto& t : applyIncomingRows(*ctx_.db, rows, ctx_.waiter_device(), hydrations_.empty()))
                    st->result.changedEntities.insert(t);
                st->result.downloaded += static_cast<int>(rows.size());
                if (st->observer) st->observer(rows.size());
                std::string greatest = st->greatest;
                for (const auto& r : rows) {
                    // Timestamps are compared as text, which works as long as they share one
                    // format: "10:00:09" sorts before "10:00:10". A row without updated_at gives
                    // an empty string and cannot raise the maximum.
                    const std::string at = text_of(r, "updated_at");
                    if (at > greatest) greatest = at;
                }
                // Written at once: an interrupted download resumes after the last applied page.
                if (greatest != st->greatest) {
                    // Must follow applyIncomingRows. Saved earlier, the cursor would already stand
                    // past rows whose merge then threw, and the next download could pass them
                    // over.
                    set_pull_cursor(*ctx_.db, tenant, greatest);
                    st->greatest = greatest;
                }
            } catch (const std::exception& e) {
                st->result.error = e.what();
                st->result.isNetworkError = is_network_error(e.what());
                return st->done(st->result);
            }
            // A page that is not full is the store's last. When the rows end exactly on a page
            // boundary, one more request returns none and lands here. Emptying greatest makes the
            // next store read its own cursor.
            if (rows.size() < kPageRows) {
                ++st->index;
                st->offset = 0;
                st->greatest.clear();
                st->with_deleted_at = true;
            } else {
                st->offset += kPageRows;
            }
            pull_page(st);
        });
}

// ---- Restoring lost records --------------------------------------------------------------

namespace {

// The records to bring back, grouped by tenant and entity because one request can ask for just one
// such pair. groups keeps the order of arrival; group and from mark the next batch.
struct RestoreState {
    std::vector<std::pair<std::string, std::string>> groups;  // tenant, entity
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> ids;
    std::size_t group = 0, from = 0;
    int restored = 0;
    std::function<void(int)> done;
};

}  // namespace

// Sorts the lost records into groups and hands them to restore_batch. Two lost records of one
// table and one of another in the same store make two groups, hence two requests.
void SyncRunner::restoreLostRecords(const std::vector<Json>& lost, std::function<void(int)> done) {
    auto st = std::make_shared<RestoreState>();
    st->done = std::move(done);
    try {
        ctx_.db->read({"syncDeletes"}, [&](Transaction& tx) {
            for (const auto& e : lost) {
                const std::string entity = text_of(e, "entity"), id = text_of(e, "recordId");
                if (tx.get("syncDeletes", entity + ":" + id)) continue;  // deleted here meanwhile
                const std::pair key{text_of(e, "tenantId"), entity};
                // Has to be tested before the push below, since ids[key] creates the entry; in the
                // other order the group would never be listed.
                if (!st->ids.count(key)) st->groups.push_back(key);
                st->ids[key].push_back(id);
            }
        });
    } catch (const std::exception& e) {
        // Lost records that cannot be looked up are logged and count as none restored, so the
        // cycle still finishes with the upload's own outcome.
        log::warn("sync", std::string("no se pudieron revisar los registros perdidos: ") + e.what());
        return st->done(0);
    }
    restore_batch(st);
}

// Asks for one batch and calls itself again after applying it, until the groups run out; done then
// gets the number restored.
void SyncRunner::restore_batch(std::shared_ptr<void> state) {
    auto st = std::static_pointer_cast<RestoreState>(state);
    if (st->group >= st->groups.size()) return st->done(st->restored);
    const auto& key = st->groups[st->group];
    const auto& all = st->ids[key];
    // At most 100 ids go in a request, which bounds the length of the query. A group of 250 is
    // read as 0 to 99, 100 to 199 and 200 to 249; from then reaches 250 and the next group starts
    // at 0.
    const std::vector<std::string> ids(all.begin() + static_cast<std::ptrdiff_t>(st->from),
                                       all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), st->from + 100)));
    st->from += ids.size();
    if (st->from >= all.size()) {
        ++st->group;
        st->from = 0;
    }
    auto client = cloud_client();
    // A missing client, like a failed answer below, ends the restore quietly with what came back
    // so far.
    if (!client) return st->done(st->restored);
    std::function<CloudAnswer()> call;
    if (ctx_.waiter_device()) {
        const Json p = {
            {"p_tenant_id", key.first}, {"p_since", nullptr}, {"p_entity", key.second}, {"p_ids", ids}, {"p_offset", 0},
            {"p_limit", kPageRows}};
        call = [c = *client, p] { return c.rpc("waiter_sync_page", p); };
    } else {
        const std::string query = std::string("sync_records?select=") + kSyncRecordColumns + "&tenant_id=eq." +
                                  core::percent_encode(key.first) + "&entity=eq." + core::percent_encode(key.second) +
                                  "&id=in." + core::percent_encode(quoted_list(ids));
        call = [c = *client, query] { return c.read(query); };
    }
    // key is a reference into the shared state, but the capture copies the pair, so the callback
    // keeps its batch's tenant and table although group may have moved on.
    core::run_then<CloudAnswer>(
        offload_, std::move(call), [this, st, key, ids, alive = alive_.watch()](CloudAnswer answer) {
            if (!alive) return;
            if (!answer.ok || !answer.body.is_array()) return st->done(st->restored);
            try {
                // Only records still absent here and still not deleted here come back.
                std::vector<std::string> still;
                ctx_.db->write({key.second, "syncState", "syncDeletes"}, [&](Transaction& tx) {
                    for (const auto& id : ids) {
                        // Checked again because the record may have reappeared or been deleted
                        // here while the request was under way.
                        if (tx.get(key.second, id) || tx.get("syncDeletes", key.second + ":" + id)) continue;
                        // The old sync entry still describes a record this device no longer has.
                        // It goes before the merge below, so the row arrives as one with neither
                        // data nor entry.
                        tx.remove("syncState", key.second + ":" + key.first + ":" + id);
                        still.push_back(id);
                    }
                });
                std::vector<Json> rows;
                for (const auto& r : answer.body)
                    if (std::find(still.begin(), still.end(), text_of(r, "id")) != still.end()) rows.push_back(r);
                applyIncomingRows(*ctx_.db, rows, ctx_.waiter_device());
                // A row that arrives as a deletion or without a data object is merged but not
                // counted, so restored means records that really came back.
                for (const auto& r : rows)
                    if (r.contains("data") && r["data"].is_object() &&
                        !(r.contains("deleted_at") && r["deleted_at"].is_string()))
                        ++st->restored;
            } catch (const std::exception& e) {
                log::warn("sync", std::string("no se pudieron restaurar registros: ") + e.what());
                return st->done(st->restored);
            }
            restore_batch(st);
        });
}

// ---- The first download ------------------------------------------------------------------

namespace {

// Carried through counting, the cycle and the verification of one first download, in that order.
struct HydrateState {
    std::string tenant;
    std::vector<std::string> business;
    std::vector<std::pair<std::string, std::string>> pending_counts;  // tenant, table
    // What the cloud reported for each tenant and table, and the measure the local counts are held
    // against afterwards.
    std::map<std::pair<std::string, std::string>, std::int64_t> counts;
    std::size_t next_count = 0, running_counts = 0;
    bool count_failed = false;
    bool counts_settled = false;
    std::vector<std::string> scope;
    std::vector<std::pair<std::string, std::string>> verify;
    std::size_t next_verify = 0, verify_offset = 0;
    HydrateResult result;
};

// The tables counted and verified: every tracked table (a waiter device only those it downloads).
std::vector<std::string> hydrated_tables(bool waiter) {
    std::vector<std::string> out;
    if (waiter) {
        out = waiter_downloads();
    } else {
        for (auto t : store::tracked_tables()) out.emplace_back(t);
    }
    return out;
}

}  // namespace

void SyncRunner::first_download_state(FirstDownloadState state) {
    // A run that shows no progress leaves first_download_ untouched and informs nobody, so its
    // steps can call this without checking.
    if (!hydrate_shows_) return;
    first_download_ = std::move(state);
    inform();
}

void SyncRunner::resume_search() {
    try {
        store::resume_product_search(ctx_.db->connection());
    } catch (const std::exception& e) {
        // Built again at the next start.
        log::warn("sync", std::string("No se pudo rehacer la busqueda de productos: ") + e.what());
    }
}

// Marks the store as hydrated without waiting for the download. hydrations_ is not touched, so a
// run in progress carries on and still answers its callbacks.
void SyncRunner::skipFirstDownload(const std::string& tenantId) {
    // A run started without progress leaves this false, and the DONE state below would then be
    // dropped.
    hydrate_shows_ = true;
    resume_search();  // the cashier sells from now on
    ctx_.db->write({"appMeta"}, [&](Transaction& tx) {
        tx.put("appMeta", {{"key", kHydratedPrefix + tenantId}, {"value", now_iso()}});
        tx.remove("appMeta", kHydratingPrefix + tenantId);
    });
    FirstDownloadState s = first_download_;
    s.status = "DONE";
    s.error.reset();
    first_download_state(s);
}

// Marks the store, lists its business, counts the cloud's rows, runs a normal cycle and verifies
// the result. From the marking on, success and failure both end in finish. Callers asking for the
// same tenant meanwhile just add their callback and get the same result; their show_progress has
// no effect.
void SyncRunner::hydrateDevice(const std::string& tenantId, std::function<void(HydrateResult)> done,
                               bool show_progress) {
    auto& waiting = hydrations_[tenantId];
    waiting.push_back(std::move(done));
    if (waiting.size() > 1) return;  // joins the run in progress
    hydrate_shows_ = show_progress;

    auto finish = [this, tenantId](HydrateResult r) {
        if (r.success) {
            FirstDownloadState s = first_download_;
            s.status = "DONE";
            s.phase.reset();
            s.error.reset();
            s.networkError = false;
            first_download_state(s);
        } else {
            FirstDownloadState s = first_download_;
            s.status = "ERROR";
            s.error = r.error.value_or("No se pudo descargar");
            s.networkError = r.isNetworkError;
            first_download_state(s);
        }
        // The download's merges went unnoted, finished or not: the full comparison looks; the
        // product search set aside for it is built over what arrived.
        uploader_.request_comparison();
        resume_search();
        // The callbacks are moved out and the entry erased before any is called. A callback that
        // asks for this download again then starts a new run instead of joining one that is
        // already over.
        auto callbacks = std::move(hydrations_[tenantId]);
        hydrations_.erase(tenantId);
        for (auto& cb : callbacks) cb(r);
    };

    try {
        bool hydrated = false;
        ctx_.db->write({"appMeta"}, [&](Transaction& tx) {
            hydrated = tx.get("appMeta", kHydratedPrefix + tenantId).has_value();
            // The hydrating mark is written for a store with neither a finished download nor a
            // cursor. One with a cursor has applied pages before; it still goes through the
            // download but gets no new mark.
            if (!hydrated && !tx.get("appMeta", kCursorPrefix + tenantId))
                tx.put("appMeta", {{"key", kHydratingPrefix + tenantId}, {"value", now_iso()}});
        });
        // Paired with resume_search in finish, which rebuilds the search once after the bulk
        // merge, also when the download fails.
        if (!hydrated) store::suspend_product_search(ctx_.db->connection());
        if (hydrated) {
            HydrateResult r;
            // Answers the callbacks directly instead of through finish, because nothing was
            // downloaded: no state to show, no comparison to ask for and no search to resume.
            r.success = r.alreadyHydrated = true;
            auto callbacks = std::move(hydrations_[tenantId]);
            hydrations_.erase(tenantId);
            for (auto& cb : callbacks) cb(r);
            return;
        }
    } catch (const std::exception& e) {
        HydrateResult r;
        r.error = e.what();
        return finish(r);
    }
    first_download_state({"RUNNING", "COUNTING", 0, 0, std::nullopt, false});

    auto st = std::make_shared<HydrateState>();
    st->tenant = tenantId;
    const auto alive = alive_.watch();
    const auto network_failure = [finish] {
        HydrateResult r;
        r.error = kFirstDownloadNetworkError;
        r.isNetworkError = true;
        finish(r);
    };
    auto client = cloud_client();
    if (!client) return network_failure();

    // The business: the store's own tenants, or its parent's when it is a branch.
    const auto business_query = [](const std::string& id) {
        return "tenants?select=id,parent_tenant_id&or=" +
               core::percent_encode("(id.eq." + id + ",parent_tenant_id.eq." + id + ")");
    };
    // The first read finds the store itself and the stores that name it as parent, which is the
    // whole business when it is the root.
    core::run_then<CloudAnswer>(
        offload_, [c = *client, q = business_query(tenantId)] { return c.read(q); },
        [this, st, finish, network_failure, business_query, alive](CloudAnswer answer) {
            if (!alive) return;
            if (!answer.ok || !answer.body.is_array()) return network_failure();
            std::string parent;
            for (const auto& r : answer.body)
                if (text_of(r, "id") == st->tenant) parent = text_of(r, "parent_tenant_id");
            auto with_business = [this, st, finish, network_failure, alive](const Json& rows) {
                for (const auto& r : rows)
                    if (!text_of(r, "id").empty()) st->business.push_back(text_of(r, "id"));
                // One count per store and table: three stores with four tables queue twelve.
                for (const auto& t : st->business)
                    for (const auto& table : hydrated_tables(ctx_.waiter_device()))
                        st->pending_counts.emplace_back(t, table);
                hydrate_counts(st, finish, network_failure);
            };
            // A branch needs a second read through its parent. For root R with branches A and B,
            // starting at A finds A alone, with R as its parent; asking for R then returns R, A
            // and B.
            if (parent.empty()) return with_business(answer.body);
            auto client = cloud_client();
            if (!client) return network_failure();
            core::run_then<CloudAnswer>(
                offload_, [c = *client, q = business_query(parent)] { return c.read(q); },
                [with_business, network_failure, alive](CloudAnswer second) {
                    if (!alive) return;
                    if (!second.ok || !second.body.is_array()) return network_failure();
                    with_business(second.body);
                });
        });
}

// Keeps the counts flowing: each answer frees a place and calls this again to fill it. The call
// that finds nothing queued and nothing running goes on to the cycle.
void SyncRunner::hydrate_counts(std::shared_ptr<void> state, std::function<void(HydrateResult)> finish,
                                std::function<void()> network_failure) {
    auto st = std::static_pointer_cast<HydrateState>(state);
    const auto alive = alive_.watch();
    // Five counts at a time.
    while (!st->count_failed && st->running_counts < 5 && st->next_count < st->pending_counts.size()) {
        const auto key = st->pending_counts[st->next_count++];
        auto client = cloud_client();
        if (!client) {
            // Only flagged here, as requests already under way still have to answer; the failure
            // is reported once, after the last of them.
            st->count_failed = true;
            break;
        }
        ++st->running_counts;
        std::function<CloudAnswer()> call;
        if (ctx_.waiter_device()) {
            call = [c = *client, key] {
                return c.rpc("waiter_sync_count", {{"p_tenant_id", key.first}, {"p_entity", key.second}});
            };
        } else {
            // The total is read from content_range, so a single row is enough. Deleted rows are
            // left out, since they are not records the device should end up holding.
            const std::string q = "sync_records?select=id&tenant_id=eq." + core::percent_encode(key.first) +
                                  "&entity=eq." + core::percent_encode(key.second) + "&deleted_at=is.null&limit=1";
            call = [c = *client, q] { return c.read(q, true); };
        }
        core::run_then<CloudAnswer>(
            offload_, std::move(call), [this, st, key, finish, network_failure, alive](CloudAnswer answer) {
                if (!alive) return;
                // Comes before the nested call, which otherwise would see this place as still
                // taken and never reach zero running.
                --st->running_counts;
                std::int64_t n = -1;
                if (answer.ok)
                    n = ctx_.waiter_device() ? (answer.body.is_number() ? answer.body.get<std::int64_t>() : -1)
                                             : counted_total(answer);
                if (n < 0)
                    st->count_failed = true;
                else
                    st->counts[key] = n;
                hydrate_counts(st, finish, network_failure);
            });
    }
    // Only the last answer goes on (an answer may arrive while earlier calls are still here).
    if (st->running_counts > 0 || st->counts_settled) return;
    // When an answer arrives during the loop above, the nested call can get here first and start
    // the cycle. The outer call then also finds nothing running, and without this flag it would
    // start a second one.
    st->counts_settled = true;
    if (st->count_failed) return network_failure();

    std::int64_t total = 0;
    for (const auto& [k, n] : st->counts) total += n;
    first_download_state({"RUNNING", "DOWNLOADING", 0, total, std::nullopt, false});
    runSyncCycle(
        st->tenant,
        [this, st, finish, network_failure, alive](CycleResult cycle) {
            if (!alive) return;
            // A failure that is not the network's keeps the cycle's own message, such as the one
            // for a store not registered in the cloud.
            if (!cycle.success) {
                if (cycle.isNetworkError) return network_failure();
                HydrateResult r;
                r.error = cycle.error;
                return finish(r);
            }
            st->scope = cycle.scope;
            FirstDownloadState s = first_download_;
            s.phase = "VERIFYING";
            s.done = s.total;
            first_download_state(s);
            const auto local = local_counts();
            for (const auto& [key, n] : st->counts) {
                // Stores outside the cycle's scope were not downloaded, so comparing them would
                // report a shortage that means nothing.
                if (std::find(st->scope.begin(), st->scope.end(), key.first) == st->scope.end()) continue;
                const auto it = local.find(key);
                // Only a shortage matters: 37 here against 40 in the cloud is verified, 41 against
                // 40 is not. A table with no local entries counts as 0, so an empty one in the
                // cloud passes.
                if ((it == local.end() ? 0 : it->second) < n) st->verify.push_back(key);
            }
            hydrate_verify(st, finish, network_failure);
        },
        [this](std::size_t rows) {
            FirstDownloadState s = first_download_;
            // Pages may also carry deleted rows, which the total leaves out, so progress is
            // capped: with 100 of 120 done, a page of 50 shows 120 and not 150.
            s.done = std::min<std::int64_t>(s.total, s.done + static_cast<std::int64_t>(rows));
            first_download_state(s);
        });
}

// Counts sync entries rather than rows of the tables themselves, keyed by tenant and entity like
// the cloud's counts so that the two can be compared directly.
std::map<std::pair<std::string, std::string>, std::int64_t> SyncRunner::local_counts() {
    std::map<std::pair<std::string, std::string>, std::int64_t> out;
    ctx_.db->read({"syncState"}, [&](Transaction& tx) {
        tx.each("syncState", Query::all(), [&](Json&& e) {
            ++out[{text_of(e, "tenantId"), text_of(e, "entity")}];
            return true;
        });
    });
    return out;
}

// Reads each table that came up short again from its beginning, a page per call, ignoring the
// cursor. After the last one it counts once more, lists what is still short and closes the
// download.
void SyncRunner::hydrate_verify(std::shared_ptr<void> state, std::function<void(HydrateResult)> finish,
                                std::function<void()> network_failure) {
    auto st = std::static_pointer_cast<HydrateState>(state);
    if (st->next_verify >= st->verify.size()) {
        const auto local = local_counts();
        for (const auto& key : st->verify) {
            const auto it = local.find(key);
            if ((it == local.end() ? 0 : it->second) < st->counts[key])
                st->result.mismatches.push_back(key.first + "/" + key.second);
        }
        try {
            ctx_.db->write({"appMeta"}, [&](Transaction& tx) {
                // Written even when mismatches remain: they are reported in the result but do not
                // hold the store back. Both marks change in one transaction, so no one sees the
                // store as finished and still downloading.
                tx.put("appMeta", {{"key", kHydratedPrefix + st->tenant}, {"value", now_iso()}});
                tx.remove("appMeta", kHydratingPrefix + st->tenant);
            });
        } catch (const std::exception& e) {
            HydrateResult r;
            r.error = e.what();
            return finish(r);
        }
        st->result.success = true;
        return finish(st->result);
    }
    const auto key = st->verify[st->next_verify];
    // Noted on the first page alone, so a table that takes several pages is listed once.
    if (st->verify_offset == 0) st->result.retriedTables.push_back(key.first + "/" + key.second);
    auto client = cloud_client();
    if (!client) return network_failure();
    std::function<CloudAnswer()> call;
    if (ctx_.waiter_device()) {
        const Json p = {{"p_tenant_id", key.first},      {"p_since", nullptr},
                        {"p_entity", key.second},        {"p_ids", nullptr},
                        {"p_offset", st->verify_offset}, {"p_limit", kPageRows}};
        call = [c = *client, p] { return c.rpc("waiter_sync_page", p); };
    } else {
        // There is no updated_at filter here, so rows the cursor has already passed come back too.
        // Tenant and entity are fixed, which lets id alone give the pages a steady order.
        const std::string q = std::string("sync_records?select=") + kSyncRecordColumns + "&tenant_id=eq." +
                              core::percent_encode(key.first) + "&entity=eq." + core::percent_encode(key.second) +
                              "&order=id.asc&limit=" + std::to_string(kPageRows) +
                              "&offset=" + std::to_string(st->verify_offset);
        call = [c = *client, q] { return c.read(q); };
    }
    core::run_then<CloudAnswer>(offload_, std::move(call),
                                [this, st, finish, network_failure, alive = alive_.watch()](CloudAnswer answer) {
                                    if (!alive) return;
                                    // Ends the run without the hydrated mark, so a later
                                    // hydrateDevice call goes through the download again.
                                    if (!answer.ok || !answer.body.is_array()) return network_failure();
                                    const std::vector<Json> rows = answer.body.get<std::vector<Json>>();
                                    try {
                                        applyIncomingRows(*ctx_.db, rows, ctx_.waiter_device(), false);
                                    } catch (const std::exception& e) {
                                        HydrateResult r;
                                        r.error = e.what();
                                        return finish(r);
                                    }
                                    // As in pull_page, a page that is not full closes the table
                                    // and the offset returns to 0 for the next one.
                                    if (rows.size() < kPageRows) {
                                        ++st->next_verify;
                                        st->verify_offset = 0;
                                    } else {
                                        st->verify_offset += kPageRows;
                                    }
                                    hydrate_verify(st, finish, network_failure);
                                });
}

}  // namespace tiquel::sync
