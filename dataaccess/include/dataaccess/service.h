// Backup and restore through the engine's service manager: gbak's work done by
// the client library's own engine, for installations that ship no gbak.
#pragma once


#include <memory>
#include <string>

namespace ibx {

class ClientLibrary;
class HandleCell;

struct BackupOptions {
    bool metadataOnly = false; // gbak -b -m
    // gbak -b -g -nodbtriggers: a backup that leaves the database as it was
    // (garbage collection rewrites pages; a database trigger may write too).
    bool readOnly = false;
};

struct RestoreOptions {
    bool metadataOnly = false; // gbak -c -m
    bool oneAtATime = false;   // gbak -c -o: a row that fails is dropped, the restore goes on
    bool noValidity = false;   // gbak -c -n: NOT NULL and CHECKs are not enforced
};

// One attachment to a service manager, the only owner of its handle.
class TIBService {
public:
    // `server` empty: the embedded engine's, else "host". Throws EIBInterBaseError.
    TIBService(const std::string& server, const std::string& user, const std::string& password);
    // Detaches; failures are ignored.
    ~TIBService();
    TIBService(const TIBService&) = delete;
    TIBService& operator=(const TIBService&) = delete;

    // gbak's lines, as -v prints them. A backup or restore that fails throws
    // EIBInterBaseError with the engine's reason.
    std::string backup(const std::string& database, const std::string& file, const BackupOptions& options);
    std::string restore(const std::string& file, const std::string& database, const RestoreOptions& options);

private:
    std::string run(const std::string& request);

    std::shared_ptr<const ClientLibrary> lib_;
    std::unique_ptr<HandleCell> handle_;
};

} // namespace ibx
