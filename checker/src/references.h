// Foreign-key values without a parent row, as the restore's activation of the
// foreign key would find them.
#pragma once

#include "attachment.h"
#include "constraints.h"
#include "checker/model.h"
#include "checker/sql.h"

#include <optional>

namespace nullcheck::checker {

// The finding for `fk` when rows whose foreign-key columns are all non-NULL
// (a NULL part means no reference, as the engine has it) name no parent row;
// with rowsLimit > 0 it carries up to that many of the missing values. Child
// and parent are read naturally and sorted together, so no index, stale or
// inactive, decides. Throws database errors.
std::optional<Finding> findOrphans(Attachment& attachment, const Sql& sql, const ForeignKey& fk, long long rowsLimit);

} // namespace nullcheck::checker
