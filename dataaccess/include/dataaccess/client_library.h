// The database client library, loaded at run time and bound by name.
// One object holds every entry point; all of them are checked when it loads.
#pragma once

#include <ibase.h>

#include <memory>
#include <mutex>
#include <string>

namespace ibx {

// The file name looked up through the system's ordinary library search.
#ifdef _WIN32
inline constexpr const char* kClientLibraryName = "gds32.dll";
#else
inline constexpr const char* kClientLibraryName = "libfbclient.so.2";
#endif

#define IBX_CLIENT_FUNCTIONS(X)                                                                    \
    X(isc_attach_database)                                                                         \
    X(isc_detach_database)                                                                         \
    X(isc_database_info)                                                                           \
    X(isc_start_multiple)                                                                          \
    X(isc_commit_transaction)                                                                      \
    X(isc_rollback_transaction)                                                                    \
    X(isc_prepare_transaction)                                                                     \
    X(isc_reconnect_transaction)                                                                   \
    X(isc_dsql_alloc_statement2)                                                                   \
    X(isc_dsql_prepare)                                                                            \
    X(isc_dsql_sql_info)                                                                           \
    X(isc_dsql_describe_bind)                                                                      \
    X(isc_dsql_describe)                                                                           \
    X(isc_dsql_execute2)                                                                           \
    X(isc_dsql_execute_immediate)                                                                  \
    X(isc_dsql_set_cursor_name)                                                                    \
    X(isc_dsql_fetch)                                                                              \
    X(isc_dsql_free_statement)                                                                     \
    X(isc_sqlcode)                                                                                 \
    X(fb_interpret)                                                                                \
    X(isc_vax_integer)                                                                             \
    X(isc_portable_integer)                                                                        \
    X(fb_cancel_operation)

class ClientLibrary;

// Where the client library keeps one handle of an attachment, a transaction or a
// statement. The library holds on to the address it is given and may write to it
// long after the call: a statement's handle is zeroed when its attachment goes,
// even when freeing the statement failed before. So the cell lives on the heap,
// moves with its owner without changing address, and once the library may still
// hold it beyond its owner's use (a release that failed, a handle left in it) it
// is parked with the library instead of freed: parked cells are freed only after
// the library is unloaded, or never when the library stays loaded.
class HandleCell {
public:
    explicit HandleCell(const ClientLibrary& lib) noexcept : lib_(&lib) {}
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

    struct Cell {
        FB_API_HANDLE value = 0;
        Cell* nextParked = nullptr;
    };

private:
    const ClientLibrary* lib_;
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

    ClientLibrary(const ClientLibrary&) = delete;
    ClientLibrary& operator=(const ClientLibrary&) = delete;
    ~ClientLibrary();

#define IBX_DECLARE_POINTER(name) decltype(&::name) name = nullptr;
    IBX_CLIENT_FUNCTIONS(IBX_DECLARE_POINTER)
#undef IBX_DECLARE_POINTER

    // Keeps the cell until the library is unloaded; see HandleCell.
    void park(HandleCell::Cell* cell) const noexcept;

private:
    ClientLibrary() = default;
    void* module_ = nullptr;
    std::string fileName_;
    mutable std::mutex parkGuard_;
    mutable HandleCell::Cell* parked_ = nullptr;
};

} // namespace ibx
