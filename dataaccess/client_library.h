// The database client library, loaded at run time and bound by name.
// One object holds every entry point; all of them are checked when it loads.
#pragma once

#include <ibase.h>

#include <memory>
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

class ClientLibrary {
public:
    // The loaded library, loading it on first use. Throws EIBClientError when the
    // file cannot be loaded and EOSError when an entry point is missing; a later
    // call tries again.
    static std::shared_ptr<const ClientLibrary> acquire();

    // Loads the named file; for the loader's own tests.
    static std::shared_ptr<const ClientLibrary> load(const std::string& fileName);

    ClientLibrary(const ClientLibrary&) = delete;
    ClientLibrary& operator=(const ClientLibrary&) = delete;
    ~ClientLibrary();

#define IBX_DECLARE_POINTER(name) decltype(&::name) name = nullptr;
    IBX_CLIENT_FUNCTIONS(IBX_DECLARE_POINTER)
#undef IBX_DECLARE_POINTER

private:
    ClientLibrary() = default;
    void* module_ = nullptr;
};

} // namespace ibx
