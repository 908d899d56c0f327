// Backup and restore through the service manager, and what the engine says of
// itself, on the system's engine (the same calls serve 4.0 and 5.0 in
// tests/cli/engines_test.cpp, which also sees them fail). A 3.0 process that
// ends just after a failed action crashes in the engine's service thread, so
// failures are not tested here.
#include "fixture.h"
#include "support.h"

#include "dataaccess/service.h"

#include <gtest/gtest.h>


namespace {

using datest::Connection;
using datest::countRows;

fixture::Script twoRows()
{
    fixture::Script s;
    s.ddl = {"CREATE TABLE T (ID INTEGER NOT NULL, NAME VARCHAR(20))", "INSERT INTO T VALUES (1, 'one')",
             "INSERT INTO T VALUES (2, 'two')", "CREATE PROCEDURE P AS BEGIN END"};
    return s;
}

std::int64_t rowsOf(const std::string& database)
{
    Connection c(database, 3);
    c.open();
    return countRows(c, "SELECT COUNT(*) FROM T");
}

TEST(Service, BackupAndRestoreWithoutGbak)
{
    const std::string db = fixture::tempPath("service");
    fixture::build(db, twoRows());
    const std::string backup = db + ".fbk";
    const std::string lines = ibx::TIBService("", "SYSDBA", "").backup(db, backup, {});
    EXPECT_NE(lines.find("gbak:"), std::string::npos) << lines;

    ibx::TIBService service("", "SYSDBA", "");
    service.restore(backup, db + ".full", {});
    EXPECT_EQ(rowsOf(db + ".full"), 2);
    ibx::BackupOptions metadataOnly{true};
    ibx::TIBService("", "SYSDBA", "").backup(db, db + ".meta.fbk", metadataOnly);
    service.restore(db + ".meta.fbk", db + ".meta", {});
    EXPECT_EQ(rowsOf(db + ".meta"), 0);

    Connection c(db + ".full", 3);
    c.open();
    EXPECT_EQ(c.DB.ODSVersion(), "12.0");
    EXPECT_EQ(c.DB.ServerVersion().rfind("LI-V3.0.", 0), 0u) << c.DB.ServerVersion();
}

} // namespace
