// A Firebird server of the test's own (scripts/private-server.sh), for tests that
// kill it: the shared server on 127.0.0.1:3050 is never touched.
#pragma once

#include <string>

namespace fixture {

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call.
int freePort();

class PrivateServer {
public:
    // Starts it on 127.0.0.1:port with the test user of serverLogin(); throws when it
    // does not come up.
    explicit PrivateServer(int port = freePort());
    // Stops it if it still runs.
    ~PrivateServer();
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    // The name that opens the database file `path` through this server.
    std::string name(const std::string& path) const;
    // The server's process, for tests that stop and continue it; 0 once killed.
    int pid() const { return pid_; }
    // kill -9, and waits until the process is gone: every later call on its
    // connections fails.
    void kill();

private:
    int port_;
    std::string dir_;
    int pid_ = 0;
};

} // namespace fixture
