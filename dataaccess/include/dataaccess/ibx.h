// Data-access components over the database client library: a connection,
// a transaction, a work statement and a cached query. Values are raw bytes:
// no character-set conversion happens anywhere in this layer.
#pragma once

#include "dataaccess/client.h"
#include "dataaccess/errors.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ibx {

class TIBDatabase;
class TIBTransaction;
class ClientLibrary;
class HandleCell;

// Builds a database parameter buffer from name=value lines (version byte first;
// a line without "=" or with a blank name is skipped; names lower-cased, a
// leading "isc_dpb_" removed). Unknown names throw EIBClientError.
std::string buildDPB(const std::vector<std::string>& lines);

// Builds a transaction parameter buffer from lines that each name one item
// (lower-cased, leading "isc_tpb_" removed); blank lines are skipped; empty
// when there is no line. Unknown names throw EIBClientError.
std::string buildTPB(const std::vector<std::string>& lines);

// The credentials prompt shown at every connect while LoginPrompt is set.
class LoginPrompt {
public:
    struct Answer {
        std::string userName;
        std::string password;
    };
    virtual ~LoginPrompt() = default;
    // nullopt: refused.
    virtual std::optional<Answer> ask(const std::string& databaseName, const std::string& userName,
                                      const std::string& password, bool userNameEditable) = 0;
};

// Something bound to a connection or a transaction that must let go when it ends.
class Bound {
public:
    Bound(const Bound&) = delete;
    Bound& operator=(const Bound&) = delete;

    TIBDatabase* Database() const { return database_; }
    TIBTransaction* Transaction() const { return transaction_; }

    virtual void connectionClosing() = 0;
    virtual void transactionEnding() = 0;
    // The object is being destroyed: let go of what depends on it, then forget it.
    virtual void databaseDestroyed() noexcept = 0;
    virtual void transactionDestroyed() noexcept = 0;

protected:
    Bound() = default;
    // Unregisters from the connection and the transaction.
    virtual ~Bound();
    // Registers with the new connection or transaction, leaving the old one;
    // the caller has already closed what it held.
    void bindDatabase(TIBDatabase* db);
    void bindTransaction(TIBTransaction* tr);

    TIBDatabase* database_ = nullptr;
    TIBTransaction* transaction_ = nullptr;
};

class TIBDatabase {
public:
    // Loads the client library when it is not loaded yet (may throw).
    TIBDatabase();
    // Closes an open connection silently: failures are ignored.
    ~TIBDatabase();
    TIBDatabase(const TIBDatabase&) = delete;
    TIBDatabase& operator=(const TIBDatabase&) = delete;

    const std::string& DatabaseName() const { return databaseName_; }
    // Refused with "Cannot perform operation -- DB is currently open" while connected.
    void setDatabaseName(const std::string& name);

    const std::vector<std::string>& Params() const { return params_; }
    void setParams(std::vector<std::string> lines);

    bool LoginPrompt() const { return loginPrompt_; }
    void setLoginPrompt(bool on) { loginPrompt_ = on; }
    // Asked at every connect while LoginPrompt is on; without one the login is refused.
    void setPrompt(ibx::LoginPrompt* prompt) { prompt_ = prompt; }

    int SQLDialect() const { return sqlDialect_; }
    void setSQLDialect(int dialect) { sqlDialect_ = dialect; }
    int DBSQLDialect() const { return dbSqlDialect_; }

    TIBTransaction* DefaultTransaction() const { return defaultTransaction_; }
    void setDefaultTransaction(TIBTransaction* tr);

    bool Connected() const;
    void setConnected(bool on);
    void Open() { setConnected(true); }
    void Close() { setConnected(false); }

    // The client library this connection goes through.
    ClientLibraryInfo clientLibrary() const;

    // What the engine says of itself and of the file, while connected (throws):
    // "LI-V5.0.4.1812 Firebird 5.0" and the on-disk structure, "13.1".
    std::string ServerVersion();
    std::string ODSVersion();

    enum class Cancel {
        Raise, // the server stops the running statement, which fails with "operation was cancelled"
        Abort, // the client side of the connection is closed: for a server that does not answer
    };
    // Makes the statement running on this connection fail. Callable from another
    // thread while this one waits in a call, not while it connects or disconnects;
    // nothing running (or not connected) is not an error.
    void cancel(Cancel kind) noexcept;

    // Compiles a request from its BLR and releases it at once, never starting
    // it: the engine's compiler's answer on a stored routine or trigger. Throws
    // EIBInterBaseError with its refusal, EIBClientError for BLR over 32 KB.
    void compileRequest(const std::string& blr);

    // Registration by transactions and statements bound to this connection.
    void attach(TIBTransaction* tr);
    void detach(TIBTransaction* tr);
    void attach(Bound* client);
    void detach(Bound* client);

private:
    friend class TIBSQL;
    friend class TIBTransaction;
    const ClientLibrary& library() const { return *lib_; }
    HandleCell& handle() { return *handle_; }

    void connect();
    void disconnect(bool reportFailures);
    bool login();
    int readDialect();
    // The database's answers to `items`, by item.
    std::map<char, std::string> info(const std::vector<char>& items);

    std::shared_ptr<const ClientLibrary> lib_;
    std::string databaseName_;
    std::vector<std::string> params_;
    std::string hiddenPassword_;
    bool loginPrompt_ = true;
    ibx::LoginPrompt* prompt_ = nullptr;
    int sqlDialect_ = 3;
    int dbSqlDialect_ = 1;
    TIBTransaction* defaultTransaction_ = nullptr;
    std::unique_ptr<HandleCell> handle_;
    std::vector<TIBTransaction*> transactions_;
    std::vector<Bound*> clients_;
};

class TIBTransaction {
public:
    TIBTransaction();
    // An active transaction ends by a forced commit.
    ~TIBTransaction();
    TIBTransaction(const TIBTransaction&) = delete;
    TIBTransaction& operator=(const TIBTransaction&) = delete;

    TIBDatabase* DefaultDatabase() const { return database_; }
    void setDefaultDatabase(TIBDatabase* db);

    const std::vector<std::string>& Params() const { return params_; }
    void setParams(std::vector<std::string> lines);

    bool Active() const;
    void StartTransaction();
    // Commit; when that fails, rollback; the handle is let go either way and nothing is reported.
    void ForcedCommit() noexcept;
    void Commit();

    void attach(Bound* client);
    void detach(Bound* client);

private:
    friend class TIBSQL;
    HandleCell& handle() { return *handle_; }
    void notifyEnding() noexcept;

    std::shared_ptr<const ClientLibrary> lib_;
    TIBDatabase* database_ = nullptr;
    std::vector<std::string> params_;
    std::string tpb_;
    bool tpbChanged_ = true;
    std::unique_ptr<HandleCell> handle_;
    std::vector<Bound*> clients_;
};

// Description of one result column as the server gave it.
struct Column {
    std::string name;       // the column's alias (its name where there is none)
    short type = 0;         // SQL_* without the nullable bit
    short subType = 0;
    short scale = 0;
    short length = 0;
};

// One column of one row: raw bytes, or NULL. For text the bytes as delivered
// (fixed width: trailing blanks kept; varying: the content without its length).
// A view: valid until its statement or query moves, fetches or closes.
class FieldValue {
public:
    FieldValue(const Column* column, const std::optional<std::string>* data)
        : column_(column), data_(data) {}
    bool isNull() const { return !data_->has_value(); }
    const Column& column() const { return *column_; }
    // Raw data bytes; empty for NULL.
    const std::string& raw() const;
    // Text form: text as delivered, numbers in decimal, dates ISO; empty for NULL.
    std::string asString() const;
    // Signed 32-bit integer; NULL reads as 0.
    std::int32_t asInteger() const;
    // Signed 64-bit integer; NULL reads as 0.
    std::int64_t asInt64() const;

private:
    const Column* column_;
    const std::optional<std::string>* data_;
};

using Row = std::vector<std::optional<std::string>>;

// The work statement: text, prepare, execute, fetch row by row.
class TIBSQL : public Bound {
public:
    TIBSQL();
    ~TIBSQL() override;

    void setDatabase(TIBDatabase* db);
    void setTransaction(TIBTransaction* tr);
    // Every change of the text drops the prepared statement; it does not close an open cursor.
    const std::vector<std::string>& SQL() const { return sql_; }
    void setSQL(std::vector<std::string> lines);
    void clearSQL();
    void addSQL(const std::string& line);
    // The text sent to the server: every line followed by CR LF.
    std::string text() const;
    // The SQL dialect the text is prepared in; 0, the default: the connection's.
    // A change drops the prepared statement.
    int dialect() const { return dialect_; }
    void setDialect(int dialect);

    // The window's names for the two settings below; other code uses the accessors.
    bool ParamCheck = true;
    bool GoToFirstRecordOnExecute = true;
    // Text with a parameter marker (":" or "?" outside quotes and comments) is
    // refused before the server sees it.
    bool refusesParameterMarkers() const { return ParamCheck; }
    void setRefusesParameterMarkers(bool on) { ParamCheck = on; }
    // Executing a select fetches its first row.
    bool fetchesFirstRowOnExecute() const { return GoToFirstRecordOnExecute; }
    void setFetchesFirstRowOnExecute(bool on) { GoToFirstRecordOnExecute = on; }

    // Called with the text of every statement that is prepared (statement monitoring).
    void setPrepareObserver(std::function<void(const std::string&)> observer);

    bool Prepared() const;
    void Prepare();
    // The engine's access plan, such as "PLAN (T INDEX (T_A))"; prepares when needed.
    std::string Plan();
    // Refused with "IBSQL Open" while open; prepares when needed; executes; for a
    // select opens the cursor and (fetchesFirstRowOnExecute) fetches the first row.
    void ExecQuery();
    // Does nothing at end of data; a server error closes the statement and throws.
    void Next();
    void Close() noexcept;
    void FreeHandle() noexcept;
    bool Open() const { return open_; }
    bool Eof() const { return eof_; }
    int RecordCount() const { return recordCount_; }

    int FieldCount() const { return static_cast<int>(columns_.size()); }
    FieldValue Fields(int index) const;
    FieldValue FieldByName(const std::string& name) const;

    void connectionClosing() override;
    void transactionEnding() override;
    void databaseDestroyed() noexcept override;
    void transactionDestroyed() noexcept override;

    class Statement;

private:
    friend class TIBQuery;
    // Database and transaction assigned, connected and active.
    void requireReady() const;
    int columnIndex(const std::string& name) const;

    std::vector<std::string> sql_;
    int dialect_ = 0;
    std::function<void(const std::string&)> observer_;
    std::unique_ptr<Statement> statement_;
    std::vector<Column> columns_;
    Row current_;
    bool open_ = false;
    bool eof_ = false;
    int recordCount_ = 0;
};

// A query whose rows are all kept in memory once fetched, with positioning and locate.
class TIBQuery : public Bound {
public:
    // The name appears in errors such as "qFields: Cannot perform this operation on a closed dataset".
    explicit TIBQuery(std::string name);
    ~TIBQuery() override;

    const std::string& Name() const { return name_; }
    void setDatabase(TIBDatabase* db);
    void setTransaction(TIBTransaction* tr);
    void setSQL(std::vector<std::string> lines);
    const std::vector<std::string>& SQL() const { return sql_; }

    // Prepares and runs the text on the query's connection and transaction
    // (connecting and starting the transaction where needed) and fetches the
    // first row. A failure leaves the query closed.
    void Open();
    // Drops the rows and the prepared statement.
    void Close() noexcept;
    bool Active() const { return active_; }

    void First();
    void Last();   // fetches every remaining row; end-of-data is then set
    void Next();
    bool Eof() const;          // true while closed
    int RecordCount() const;   // rows fetched so far; 0 while closed
    // Searches from the first row for an exact, case-sensitive match of the whole
    // text; when none matches, the row that was current stays current.
    bool Locate(const std::string& field, const std::string& value);
    FieldValue FieldByName(const std::string& name) const;

    void connectionClosing() override;
    void transactionEnding() override;
    void databaseDestroyed() noexcept override;
    void transactionDestroyed() noexcept override;

private:
    void requireActive() const;
    bool fetchOne();

    std::string name_;
    std::vector<std::string> sql_;
    TIBSQL sql_statement_;
    std::vector<Row> rows_;
    std::size_t current_ = 0;
    bool active_ = false;
    bool eof_ = false;
    bool fetchedAll_ = false;
};

} // namespace ibx
