// The database client library, loaded at run time and bound by name.
// One object holds every entry point; all of them are checked when it loads.
#pragma once

#include <ibase.h>

#include <memory>
#include <string>

namespace ibx {

#define IBX_CLIENT_FUNCTIONS(X)                                                                    \
    X(isc_attach_database)                                                                         \
    X(isc_create_database)                                                                         \
    X(isc_detach_database)                                                                         \
    X(isc_database_info)                                                                           \
    X(isc_start_multiple)                                                                          \
    X(isc_commit_transaction)                                                                      \
    X(isc_rollback_transaction)                                                                    \
    X(isc_dsql_alloc_statement2)                                                                   \
    X(isc_dsql_prepare)                                                                            \
    X(isc_dsql_sql_info)                                                                           \
    X(isc_dsql_describe_bind)                                                                      \
    X(isc_dsql_describe)                                                                           \
    X(isc_dsql_execute2)                                                                           \
    X(isc_dsql_set_cursor_name)                                                                    \
    X(isc_dsql_fetch)                                                                              \
    X(isc_dsql_free_statement)                                                                     \
    X(isc_compile_request)                                                                         \
    X(isc_release_request)                                                                         \
    X(isc_sqlcode)                                                                                 \
    X(fb_interpret)                                                                                \
    X(isc_vax_integer)                                                                             \
    X(fb_cancel_operation)                                                                         \
    X(isc_get_client_version)                                                                      \
    X(isc_service_attach)                                                                          \
    X(isc_service_detach)                                                                          \
    X(isc_service_start)                                                                           \
    X(isc_service_query)

// Where the client library keeps one handle of an attachment, a transaction or a
// statement. The library holds on to the address it is given and may write to it
// long after the call: a statement's handle is zeroed when its attachment goes,
// even when freeing the statement failed before. So the cell lives on the heap and
// moves with its owner without changing address; once the library may still hold
// it beyond its owner's use (a release that failed, a handle left in it), it is
// parked on one process-wide list and never freed, as the library stays loaded
// until the process ends.
class HandleCell {
public:
    HandleCell() noexcept = default;
    HandleCell(HandleCell&& other) noexcept;
    HandleCell& operator=(HandleCell&&) = delete;
    HandleCell(const HandleCell&) = delete;
    HandleCell& operator=(const HandleCell&) = delete;
    // A cell that still holds a handle is parked.
    ~HandleCell();

    // The address to pass to the library; a cell is made on first use (may throw).
    FB_API_HANDLE* get();
    bool empty() const noexcept { return !cell_ || cell_->value == 0; }

    // The releasing call (free, commit, rollback, detach) succeeded: the library has
    // let go of the cell, which may serve the next handle.
    void released() noexcept;
    // A call that allocates or releases the handle failed: the library may write to
    // the cell later. It is parked; the owner goes on without a handle.
    void abandon() noexcept;

private:
    struct Cell {
        FB_API_HANDLE value = 0;
        Cell* nextParked = nullptr;
    };
    static void park(Cell* cell) noexcept;

    Cell* cell_ = nullptr;
};

class ClientLibrary {
public:
    // The loaded library, loading it on first use; it stays loaded until the
    // program ends. Throws EIBClientError when the file cannot be loaded and
    // EOSError when an entry point is missing; a later call tries again.
    static std::shared_ptr<const ClientLibrary> acquire();

    // Loads the named file; for the loader's own tests.
    static std::shared_ptr<const ClientLibrary> load(const std::string& fileName);

    // The file that acquire() loads: before the first acquire(), a file of the
    // caller's choice; by default FIREBIRD's installation's (see
    // clientLibraryIn), else libfbclient.so.2 from the system's search path.
    static void choose(const std::string& fileName);
    static std::string chosen();

    // What the library says it is ("LI-V5.0.4.1812 Firebird 5.0").
    std::string version() const;
    // The file loaded, as the system's loader found it.
    const std::string& file() const { return file_; }

    ClientLibrary(const ClientLibrary&) = delete;
    ClientLibrary& operator=(const ClientLibrary&) = delete;
    ~ClientLibrary();

#define IBX_DECLARE_POINTER(name) decltype(&::name) name = nullptr;
    IBX_CLIENT_FUNCTIONS(IBX_DECLARE_POINTER)
#undef IBX_DECLARE_POINTER

private:
    ClientLibrary() = default;
    void* module_ = nullptr;
    std::string file_;
};

} // namespace ibx
