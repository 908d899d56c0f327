// Duplicates under a unique key, as the restore's index build would count
// them: read naturally and sorted, never asked of the index under test.
#pragma once

#include "preflight/attachment.h"
#include "preflight/constraints.h"
#include "preflight/model.h"
#include "preflight/sql.h"

#include <optional>
#include <string>
#include <vector>

namespace nullcheck::preflight {

// The finding for `key` when rows share a key value; with rowsLimit > 0 it
// carries up to that many of the shared values. Throws database errors, and
// when the engine would read the table through an index.
std::optional<Finding> findDuplicates(Attachment& attachment, const Sql& sql, const UniqueKey& key, long long rowsLimit);

// Whether a plan reads every table of the statement naturally, no index used.
bool readsNaturally(const std::string& plan);

// Every row of the open statement as a key value, one part per field; closes it.
std::vector<Key> fetchValues(ibx::TIBSQL& Q);

// Runs `text` after making sure that its plan uses no index.
void executeNaturally(ibx::TIBSQL& Q, const std::string& text);

} // namespace nullcheck::preflight
