// How a nullcheck-cli run ends when it cannot go on as planned: a report
// that cannot be written, a server that stops answering, an interrupt.
#include "process.h"

#include "big_table.h"
#include "fixture.h"
#include "json_report.h"
#include "private_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using clitest::Deadline;
using clitest::Result;
using nlohmann::json;

// The program run by the shell, so that its standard output can be redirected
// or closed: the exit status and what it wrote on standard error.
Result shell(const std::string& arguments, const std::string& redirection)
{
    const std::string err = fixture::tempPath("stderr");
    const std::string command = std::string("'") + NULLCHECK_CLI + "' " + arguments + " " + redirection + " 2>'" +
                                err + "'";
    const int status = std::system(command.c_str());
    Result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(err);
    std::stringstream s;
    s << in.rdbuf();
    r.err = s.str();
    return r;
}

TEST(CliOutput, ReportThatCannotBeWrittenExits2)
{
    fixture::Script s;
    s.ddl = {"CREATE TABLE T (C INTEGER)", "INSERT INTO T VALUES (1)"};
    s.limboDml = {"INSERT INTO T VALUES (NULL)"};
    s.setNotNull = {"ALTER TABLE T ALTER C SET NOT NULL"};
    const std::string db = fixture::tempPath("cli-output");
    fixture::build(db, s);

    ASSERT_EQ(shell(db, ">/dev/null").code, 1);
    const std::pair<const char*, const char*> outputs[] = {
        {">/dev/full", "No space left on device"},
        // Closed: the report must not go into whatever file the engine opens next.
        {">&-", "Bad file descriptor"},
    };
    for (const auto& [redirection, why] : outputs) {
        for (const char* format : {"text", "json", "junit"}) {
            const Result r = shell(std::string("--format ") + format + " '" + db + "'", redirection);
            EXPECT_EQ(r.code, 2) << redirection << " " << format;
            EXPECT_EQ(r.err, std::string("nullcheck-cli: the report could not be written to standard output: ") +
                                 why + "\n")
                << redirection << " " << format;
        }
    }
}

// --statement-timeout bounds each statement, not a table's whole check: a table
// read by nine statements of about the same length passes under a limit of
// three times the whole run of the first.
TEST(CliStatementTimeout, BoundsEachStatementNotTheTable)
{
    fixture::Script s;
    s.ddl = {
        "CREATE TABLE W (ID INTEGER NOT NULL PRIMARY KEY, C1 SMALLINT, C2 SMALLINT, C3 SMALLINT, C4 SMALLINT, "
        "C5 SMALLINT, C6 SMALLINT, C7 SMALLINT, C8 SMALLINT)",
        "CREATE TABLE R (N SMALLINT)",
        "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 100) DO BEGIN INSERT INTO R VALUES (:I); "
        "I = I + 1; END END",
    };
    // The largest key: each key read (in key order) walks every other row first.
    s.limboDml = {"INSERT INTO W VALUES (2000000000, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)"};
    for (int c = 1; c <= 8; ++c)
        s.setNotNull.push_back("ALTER TABLE W ALTER C" + std::to_string(c) + " SET NOT NULL");
    const std::string db = fixture::tempPath("cli-statement-timeout");
    fixture::build(db, s);
    clitest::addRows(db, "INSERT INTO W SELECT a.N * 10000 + b.N * 100 + c.N, a.N, b.N, c.N, a.N, b.N, c.N, a.N, "
                         "b.N FROM R a CROSS JOIN R b CROSS JOIN R c");

    // One statement: the count scan.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(clitest::runCli({"-j", "1", db}).code, 1);
    const double one = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long limit = static_cast<long>(std::ceil(3 * one));

    // The count scan and eight key reads, each about as long.
    const Result r = clitest::runCli(
        {"-j", "1", "--rows", "1", "--format", "json", "--statement-timeout", std::to_string(limit), db});
    EXPECT_EQ(r.code, 1) << "limit " << limit << " s\n" << r.out << r.err;
    const json j = clitest::parseJson(r);
    ASSERT_EQ(j["tables"].size(), 1u);
    EXPECT_EQ(j["tables"][0]["status"], "checked") << j["tables"][0];
    int offending = 0;
    for (const auto& c : j["tables"][0]["columns"]) {
        if (c["nulls"] == 1) {
            ++offending;
            EXPECT_EQ(c["keys"], json::parse("[[\"2000000000\"]]")) << c;
        }
    }
    EXPECT_EQ(offending, 8);
}

// A report that nobody reads: the reader is gone, or it never reads the whole
// of it. Either way the program ends as promised and takes its engine root along.
TEST(CliOutput, AReaderThatGoesAwayOrNeverReadsDoesNotHoldTheProgram)
{
    fixture::Script s;
    s.ddl = {"CREATE TABLE T (C INTEGER)", "INSERT INTO T VALUES (1)"};
    // --rows lists every key: a report far larger than a pipe holds.
    s.limboDml = {"EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 20000) DO BEGIN "
                  "INSERT INTO T VALUES (NULL); I = I + 1; END END"};
    s.setNotNull = {"ALTER TABLE T ALTER C SET NOT NULL"};
    const std::string db = fixture::tempPath("cli-unread");
    fixture::build(db, s);
    const std::string tmp = fixture::tempPath("unread-tmp");
    std::filesystem::create_directories(tmp);
    const std::vector<std::string> args = {"-j", "2", "--rows", "20000", db};

    {
        SCOPED_TRACE("reader gone");
        clitest::Child child(args, {{"TMPDIR", tmp}}, false);
        child.closeStdout();
        Deadline deadline(child, std::chrono::seconds(60));
        const Result r = child.finish();
        EXPECT_TRUE(deadline.end()) << "still running after 60 s";
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_EQ(r.err, "nullcheck-cli: the report could not be written to standard output: Broken pipe\n");
        EXPECT_TRUE(std::filesystem::is_empty(tmp));
    }
    {
        SCOPED_TRACE("reader stops");
        clitest::Child child(args, {{"TMPDIR", tmp}}, false);
        ASSERT_TRUE(child.waitForStdout("keys (RDB$DB_KEY): ", std::chrono::seconds(60)));
        const int unread = child.takeStdout();
        // The rest fills the pipe, and the writer waits for a reader.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        child.signal(SIGINT);
        // Two signals sent at once would arrive as one.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        child.signal(SIGINT);
        Deadline deadline(child, std::chrono::seconds(60));
        const Result r = child.finish();
        EXPECT_TRUE(deadline.end()) << "still running after 60 s";
        ::close(unread);
        EXPECT_EQ(r.code, 130) << r.err;
        EXPECT_TRUE(std::filesystem::is_empty(tmp));
    }
}

// A server of the test's own, frozen with SIGSTOP while nullcheck-cli reads
// from it, and always let go of at the end.
class CliFrozenServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        db = fixture::tempPath("cli-frozen");
        clitest::buildBigTable(db, 150, fixture::serverLogin().user);
    }

    void SetUp() override
    {
        server = std::make_unique<fixture::PrivateServer>();
        serverPid = server->pid();
    }

    // Starts nullcheck-cli on a terminal (for its progress) and freezes the
    // server once the scan of BIG, seconds long, has begun.
    std::unique_ptr<clitest::Child> runAndFreeze(std::vector<std::string> args)
    {
        const fixture::ServerLogin login = fixture::serverLogin();
        for (const char* a : {"--format", "json", "-j", "1"})
            args.push_back(a);
        args.push_back(server->name(db));
        auto child = std::make_unique<clitest::Child>(
            args, clitest::Environment{{"ISC_USER", login.user}, {"ISC_PASSWORD", login.password}}, true);
        EXPECT_TRUE(child->waitForStderr("table 1 of 3: BIG", std::chrono::seconds(60)));
        ::kill(serverPid, SIGSTOP);
        return child;
    }

    Result finish(clitest::Child& child)
    {
        Deadline deadline(child, std::chrono::seconds(60));
        Result r = child.finish();
        EXPECT_TRUE(deadline.end()) << "still running after 60 s";
        return r;
    }

    static std::string db;
    // Killed at the end, frozen or not.
    std::unique_ptr<fixture::PrivateServer> server;
    pid_t serverPid = -1;
};
std::string CliFrozenServer::db;

// The report of a run stopped while it read BIG.
void expectInterrupted(const Result& r, int code)
{
    EXPECT_EQ(r.code, code) << r.err;
    const json j = clitest::parseJson(r);
    EXPECT_EQ(j["complete"], false);
    EXPECT_EQ(j["exit_code"], code);
    EXPECT_EQ(j["tables"].size(), 3u);
    for (const auto& t : j["tables"])
        EXPECT_EQ(t["status"], "not_checked") << t["table"];
    // Cancelled, not a set of connection failures.
    EXPECT_TRUE(j["problems"].empty()) << j["problems"];
}

TEST_F(CliFrozenServer, StatementTimeoutEndsTheRunWithTheProblemReported)
{
    auto child = runAndFreeze({"--statement-timeout", "2"});
    const Result r = finish(*child);
    EXPECT_EQ(r.code, 2) << r.err;
    const json j = clitest::parseJson(r);
    EXPECT_EQ(j["complete"], true);
    for (const auto& t : j["tables"]) {
        EXPECT_EQ(t["status"], "failed") << t["table"];
        const std::string expected = t["table"] == "BIG" ? "--statement-timeout" : "no attachment was left";
        EXPECT_NE(t["error"].get<std::string>().find(expected), std::string::npos) << t;
    }
}

// A key's sort is a unit of work like a table's scan: cut by the statement
// timeout, it is a problem of that key, and the rest fails as unreached.
TEST_F(CliFrozenServer, StatementTimeoutFailsAKeyAsAProblem)
{
    const std::string keys = fixture::tempPath("cli-frozen-keys");
    std::filesystem::copy_file(db, keys);
    const std::string sql = keys + ".sql";
    std::ofstream(sql) << "CREATE UNIQUE INDEX BIG_ABC ON BIG (A, B, C);\nALTER INDEX BIG_ABC INACTIVE;\n"
                          "CREATE UNIQUE INDEX SMALL1_A ON SMALL1 (A);\nCOMMIT;\n";
    ASSERT_EQ(std::system(("isql-fb -user SYSDBA -q -bail -i '" + sql + "' '" + keys + "'").c_str()), 0);

    const fixture::ServerLogin login = fixture::serverLogin();
    auto child = std::make_unique<clitest::Child>(
        std::vector<std::string>{"--checks", "keys", "--statement-timeout", "2", "--format", "json", "-j", "1",
                                 server->name(keys)},
        clitest::Environment{{"ISC_USER", login.user}, {"ISC_PASSWORD", login.password}}, true);
    ASSERT_TRUE(child->waitForStderr("check 1 of 2: BIG", std::chrono::seconds(60)));
    ::kill(serverPid, SIGSTOP);
    const Result r = finish(*child);
    EXPECT_EQ(r.code, 2) << r.err;
    const json j = clitest::parseJson(r);
    EXPECT_EQ(j["complete"], true);
    EXPECT_EQ(j["summary"]["verdict"], "unknown");
    std::map<std::string, std::string> problems;
    for (const auto& p : j["problems"])
        problems[p["name"]] = p["message"];
    ASSERT_EQ(problems.size(), 2u) << j["problems"];
    EXPECT_NE(problems["BIG_ABC"].find("--statement-timeout"), std::string::npos) << problems["BIG_ABC"];
    EXPECT_NE(problems["SMALL1_A"].find("no attachment was left"), std::string::npos) << problems["SMALL1_A"];
}

TEST_F(CliFrozenServer, InterruptsEndTheRunWithWhatWasFound)
{
    const std::pair<std::vector<int>, int> cases[] = {
        {{SIGINT}, 130},
        {{SIGTERM}, 143},
        // The second comes before the first could end the run: what is known is still printed.
        {{SIGINT, SIGINT}, 130},
    };
    for (const auto& [signals, code] : cases) {
        auto child = runAndFreeze({});
        for (const int signal : signals)
            child->signal(signal);
        SCOPED_TRACE(std::to_string(signals.size()) + " x signal " + std::to_string(signals[0]));
        expectInterrupted(finish(*child), code);
        ::kill(serverPid, SIGCONT);
    }
}

TEST_F(CliFrozenServer, SigtermStopsAnEmbeddedRunLikeCtrlC)
{
    // The engine in the process would take SIGTERM as an order to shut down,
    // and every table would fail with "connection shutdown".
    const std::string copy = fixture::tempPath("cli-embedded");
    std::filesystem::copy_file(db, copy);
    clitest::Child child({"--format", "json", "-j", "1", copy}, {}, true);
    ASSERT_TRUE(child.waitForStderr("table 1 of 3: BIG", std::chrono::seconds(60)));
    child.signal(SIGTERM);
    expectInterrupted(finish(child), 143);
}

TEST_F(CliFrozenServer, CtrlCWhileTheAttachWaitsEndsTheRun)
{
    // Nothing cancels an attach: the run gives up the waiting thread and reports.
    ::kill(serverPid, SIGSTOP);
    const fixture::ServerLogin login = fixture::serverLogin();
    clitest::Child child({"-u", login.user, "--connect-timeout", "0", "--format", "json", server->name(db)},
                         {}, true);
    const std::string prompt = "Password for " + login.user + ": ";
    ASSERT_TRUE(child.waitForStderr(prompt, std::chrono::seconds(30)));
    child.type(login.password + "\n");
    // The line ends once the password is read; the interrupt is caught a few
    // instructions later, long before the attach could end.
    ASSERT_TRUE(child.waitForStderr(prompt + "\r\n", std::chrono::seconds(30)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    child.signal(SIGINT);
    const Result r = finish(child);
    EXPECT_EQ(r.code, 130) << r.err;
    const json j = clitest::parseJson(r);
    EXPECT_EQ(j["complete"], false);
    EXPECT_TRUE(j["tables"].empty());
    EXPECT_TRUE(j["problems"].empty()) << j["problems"];
    // No catalogue, so no count of tables or columns and no "nothing to check".
    EXPECT_EQ(j["summary"]["text"], "Interrupted before the catalogue was read: nothing was checked.");
    for (const char* count : {"tables", "tables_skipped", "columns"})
        EXPECT_TRUE(j["summary"][count].is_null()) << count << " " << j["summary"];
}

// In a root of links in SuperClassic mode the engine refuses the linked
// international character sets, and the detach after a table that failed so,
// one with indexes, never returns (Firebird 3.0.11): closing must not hold the exit.
TEST(CliClosing, ADetachThatNeverReturnsDoesNotHoldTheExit)
{
    fixture::Script s;
    s.ddl = {
        "CREATE TABLE T (A INT NOT NULL, C VARCHAR(10) CHARACTER SET WIN1252 NOT NULL COLLATE WIN_PTBR)",
        "CREATE INDEX IA ON T (A)",
        "CREATE INDEX IC ON T COMPUTED BY (UPPER(C))",
    };
    const std::string db = fixture::tempPath("cli-stuck-detach");
    fixture::build(db, s);
    const clitest::Environment env = {
        {"FIREBIRD", clitest::engineRootWith(fixture::tempPath("stuck-root"), "firebird.conf",
                                             "ServerMode = SuperClassic")}};
    // The report's exit status; an interrupt while closing as at any other time.
    const std::pair<int, int> cases[] = {{0, 2}, {SIGINT, 130}, {SIGTERM, 143}};
    for (const auto& [signal, code] : cases) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        clitest::Child child({"-j", "1", db}, env, false);
        ASSERT_TRUE(child.waitForStdout("Nothing was checked: 1 problem.\n", std::chrono::seconds(60)));
        if (signal)
            child.signal(signal);
        Deadline deadline(child, std::chrono::seconds(60));
        const Result r = child.finish();
        EXPECT_TRUE(deadline.end()) << "still running after 60 s";
        EXPECT_EQ(r.code, code) << r.err;
        EXPECT_NE(r.out.find("could not check T: CHARACTER SET WIN1252 is not installed\n"), std::string::npos)
            << r.out;
    }
}

TEST_F(CliFrozenServer, ConnectTimeoutBoundsTheAttach)
{
    ::kill(serverPid, SIGSTOP);
    const fixture::ServerLogin login = fixture::serverLogin();
    clitest::Child child({"--connect-timeout", "2", "--format", "json", server->name(db)},
                         {{"ISC_USER", login.user}, {"ISC_PASSWORD", login.password}}, false);
    const Result r = finish(child);
    EXPECT_EQ(r.code, 2) << r.err;
    const json j = clitest::parseJson(r);
    EXPECT_EQ(j["dialect"], 0);
    ASSERT_EQ(j["problems"].size(), 1u);
    EXPECT_TRUE(j["problems"][0]["table"].is_null());
}

} // namespace
