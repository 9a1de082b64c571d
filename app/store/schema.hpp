#pragma once
// The on-device database's schema: the tables' facts (records/tables.hpp) and the upgrade of a
// SQLite file from an older version. A table is a document table: the key, the record as JSON
// text, and one column per indexed field kept in step with the record.
#include "records/tables.hpp"

namespace tiquel::store {

class Connection;

// Brings the database from version `from` to version `to`, one step at a time, inside the
// caller's transaction. Fields newly indexed are filled from the stored records.
void upgrade_schema(Connection& db, int from, int to);

}  // namespace tiquel::store
