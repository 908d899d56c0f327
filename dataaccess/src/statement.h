// An owned DSQL statement handle with its result description and buffers.
#pragma once

#include "dataaccess/ibx.h"
#include "client_library.h"
#include "sqlda.h"

#include <string>
#include <vector>

namespace ibx {

class TIBSQL::Statement {
public:
    // Allocates a handle on the attachment; the attachment must outlive it.
    Statement(const ClientLibrary& lib, isc_db_handle* database);
    // Frees the handle on the server; a failure leaves the cell to the library.
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Prepares the text and describes its result. A statement with input
    // parameters is refused: this layer has no way to supply them.
    void prepare(isc_tr_handle* transaction, const std::string& text, int dialect);
    bool isSelect() const;
    // The engine's access plan for the prepared text, as the engine words it.
    std::string plan();
    const std::vector<Column>& columns() const { return columns_; }

    // A select opens its cursor under the given name; any other statement runs,
    // and one that returns values (a procedure's outputs) leaves them in `row`.
    void execute(isc_tr_handle* transaction, const std::string& cursorName, Row& row);
    // False at the end of the data (the row is then left as it was).
    bool fetch(Row& row);
    // Closes the cursor on the server; failures are ignored.
    void closeCursor() noexcept;

private:
    int readType();
    // The reply to one isc_dsql_sql_info item, grown until it is not truncated.
    std::string info(char item);

    const ClientLibrary* lib_;
    HandleCell handle_;
    int type_ = 0;
    Sqlda output_;
    std::vector<Column> columns_;
};

} // namespace ibx
