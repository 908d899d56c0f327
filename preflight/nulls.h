// Counting the NULLs of one table's checked columns.
#pragma once

#include "preflight/attachment.h"
#include "preflight/model.h"
#include "preflight/sql.h"

namespace nullcheck::preflight {

// Each column's NULL count, the row count where a scan read the table and, when
// rowsLimit > 0, the keys of up to rowsLimit offending rows per column. Throws
// database errors.
TableResult countNulls(Attachment& attachment, const Sql& sql, const Table& table, ScanMode mode,
                       long long rowsLimit);

// A table's result before any worker has reached it.
TableResult notChecked(const Table& table);

} // namespace nullcheck::preflight
