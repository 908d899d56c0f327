// The cached query: open, positioning, locate, and what closes it.
#include "fixture.h"
#include "suite_database.h"
#include "support.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using datest::Connection;
using datest::errorOf;

// The data is chosen for Locate: "beta" occurs twice, in rows 2 and 4, with "Beta" between them.
// CHAR(6) pads names with blanks, so "beta" reads back as "beta  ", while the VARCHAR notes are
// not padded. The IDs add up to 28.
fixture::Script names()
{
    fixture::Script s;
    s.ddl = {"CREATE TABLE NAMES (ID INTEGER, NAME CHAR(6), NOTE VARCHAR(10))", "CREATE TABLE NOTHING (C INTEGER)"};
    const char* rows[][2] = {{"1", "alpha"}, {"2", "beta"}, {"3", "Beta"}, {"4", "beta"},
                             {"5", "gamma"}, {"6", "delta"}, {"7", "eps"}};
    // The ID is used twice, so row 6 gets the note 'n6' and each note is unique.
    for (const auto& row : rows)
        s.ddl.push_back(std::string("INSERT INTO NAMES VALUES (") + row[0] + ", '" + row[1] + "', 'n" + row[0] + "')");
    return s;
}

class QueryTest : public fixture::SuiteDatabase<names> {
protected:
    // Runs before each test, which therefore gets a fresh connection and queries that are bound
    // but still closed.
    void SetUp() override
    {
        c = std::make_unique<Connection>(path());
        c->open();
        for (ibx::TIBQuery* q : {&qNames, &qNothing}) {
            q->setDatabase(&c->DB);
            q->setTransaction(&c->TR);
        }
        qNames.setSQL({"SELECT ID, NAME, NOTE FROM NAMES ORDER BY ID"});
        qNothing.setSQL({"SELECT * FROM NOTHING"});
    }

    int id() { return qNames.FieldByName("ID").asInteger(); }

    // The connection is declared before the queries, so it is destroyed after them.
    std::unique_ptr<Connection> c;
    ibx::TIBQuery qNames{"qNames"};
    ibx::TIBQuery qNothing{"qNothing"};
};

TEST_F(QueryTest, Positioning)
{
    qNames.Open();
    EXPECT_TRUE(qNames.Active());
    // RecordCount tells how many rows have been fetched so far, not how many the query will give:
    // opening fetches one, and Last() brings it to 7.
    EXPECT_EQ(qNames.RecordCount(), 1);
    EXPECT_FALSE(qNames.Eof());
    EXPECT_EQ(id(), 1);

    qNames.Last();
    EXPECT_EQ(qNames.RecordCount(), 7);
    EXPECT_EQ(id(), 7);

    qNames.First();
    EXPECT_FALSE(qNames.Eof());
    EXPECT_EQ(id(), 1);
    int seen = 0;
    // The Next() after row 7 finds nothing more, sets Eof and stays on that row, so the loop
    // counts seven rows and ends.
    for (; !qNames.Eof(); qNames.Next())
        ++seen;
    EXPECT_EQ(seen, 7);
    // Past the end the last row stays current.
    EXPECT_EQ(id(), 7);
    qNames.Next();
    EXPECT_EQ(id(), 7);
    // The field is found although its case differs, and the CHAR(6) value comes with its three
    // padding blanks.
    EXPECT_EQ(qNames.FieldByName("name").asString(), "eps   ");
    EXPECT_EQ(errorOf([&] { qNames.FieldByName("NAMES"); }), "Field 'NAMES' not found");

    // Rows are fetched as the walk needs them.
    qNames.Close();
    qNames.Open();
    qNames.Next();
    qNames.Next();
    // One row from opening and one from each Next() make 3.
    EXPECT_EQ(qNames.RecordCount(), 3);
    EXPECT_EQ(id(), 3);

    qNothing.Open();
    EXPECT_TRUE(qNothing.Eof());
    // On an empty result both moves do nothing and raise no error. The field can still be looked
    // up, and it reads as null.
    qNothing.Last();
    qNothing.First();
    EXPECT_TRUE(qNothing.Eof());
    EXPECT_EQ(qNothing.RecordCount(), 0);
    EXPECT_TRUE(qNothing.FieldByName("C").isNull());
}

TEST_F(QueryTest, Locate)
{
    qNames.Open();
    // From the first row, whole text, case-sensitive, trailing blanks included.
    qNames.Last();
    // The current row is 7, so finding row 2 shows that the search starts again from the top. It
    // also takes the first of the two matches, not row 4.
    EXPECT_TRUE(qNames.Locate("NAME", "beta  "));
    EXPECT_EQ(id(), 2);
    EXPECT_FALSE(qNames.Eof());
    EXPECT_TRUE(qNames.Locate("name", "Beta  "));
    EXPECT_EQ(id(), 3);
    // In turn: padding missing, only a prefix, wrong case, one blank too many. A failed search
    // leaves row 3 current.
    for (const char* missing : {"beta", "bet", "BETA  ", "beta   "}) {
        EXPECT_FALSE(qNames.Locate("NAME", missing)) << missing;
        EXPECT_EQ(id(), 3) << missing;
    }
    EXPECT_TRUE(qNames.Locate("NOTE", "n6"));
    EXPECT_EQ(id(), 6);
    EXPECT_EQ(errorOf([&] { qNames.Locate("NOPE", "x"); }), "Field 'NOPE' not found");

    // Before everything is fetched: rows are fetched until the match.
    qNames.Close();
    qNames.Open();
    EXPECT_TRUE(qNames.Locate("NAME", "gamma "));
    EXPECT_EQ(id(), 5);
    // Fetching stops at the match, so rows 6 and 7 have not been read yet.
    EXPECT_EQ(qNames.RecordCount(), 5);
}

TEST_F(QueryTest, ClosedDataset)
{
    // The message starts with the name given to the query's constructor. Eof and RecordCount are
    // the exceptions below: they answer on a closed query without an error.
    const std::string closed = "qNames: Cannot perform this operation on a closed dataset";
    EXPECT_EQ(errorOf([&] { qNames.First(); }), closed);
    EXPECT_EQ(errorOf([&] { qNames.Last(); }), closed);
    EXPECT_EQ(errorOf([&] { qNames.Next(); }), closed);
    EXPECT_EQ(errorOf([&] { qNames.Locate("NAME", "beta  "); }), closed);
    EXPECT_EQ(errorOf([&] { qNames.FieldByName("NAME"); }), closed);
    EXPECT_TRUE(qNames.Eof());
    EXPECT_EQ(qNames.RecordCount(), 0);

    // A failed open leaves it closed.
    qNames.setSQL({"SELECT NOPE FROM NAMES"});
    // The unknown column is reported by Open(), not when the text is set.
    EXPECT_THROW(qNames.Open(), ibx::EIBInterBaseError);
    EXPECT_FALSE(qNames.Active());
    EXPECT_EQ(errorOf([&] { qNames.First(); }), closed);
}

// The end of the transaction or of the connection closes the query and drops its rows.
TEST_F(QueryTest, EndsWithTheTransactionAndTheConnection)
{
    qNames.Open();
    qNames.Last();
    c->TR.Commit();
    EXPECT_FALSE(qNames.Active());
    c->TR.StartTransaction();
    qNames.Open();
    // Seven rows were held before the commit. A count of 1 shows that the query ran again and did
    // not reuse them.
    EXPECT_EQ(qNames.RecordCount(), 1);

    c->DB.Close();
    EXPECT_FALSE(qNames.Active());
    EXPECT_EQ(qNames.RecordCount(), 0);

    // Opening connects and starts the transaction where needed.
    qNames.Open();
    EXPECT_TRUE(c->DB.Connected());
    EXPECT_TRUE(c->TR.Active());
    EXPECT_EQ(id(), 1);
}

// One connection per thread, several at once.
TEST_F(QueryTest, ConnectionsInParallelThreads)
{
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start and never grows, and each thread
    // writes only its own element, so no lock is needed.
    std::vector<int> totals(4, 0);
    for (std::size_t t = 0; t < totals.size(); ++t) {
        // t is captured by value, because the loop changes it while the threads are running.
        threads.emplace_back([&totals, t] {
            for (int round = 0; round < 10; ++round) {
                Connection own(path());
                own.open();
                ibx::TIBQuery q("q");
                q.setDatabase(&own.DB);
                q.setTransaction(&own.TR);
                q.setSQL({"SELECT ID FROM NAMES"});
                q.Open();
                for (; !q.Eof(); q.Next())
                    totals[t] += q.FieldByName("ID").asInteger();
            }
        });
    }
    // Joining makes the totals visible to this thread before they are read. A std::thread
    // destroyed while still joinable would end the program.
    for (auto& thread : threads)
        thread.join();
    // The IDs 1 to 7 add up to 28 in each of the ten rounds, so a lost or repeated row would
    // change the 280.
    for (int total : totals)
        EXPECT_EQ(total, 10 * 28);
}

} // namespace
