#include "private_server.h"

#include "fixture.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fixture {

namespace {

// Runs the script with the arguments (quoted for the shell) and returns its standard output.
std::string runScript(const std::string& arguments)
{
    const std::string command = "'" NULLCHECK_PRIVATE_SERVER "' " + arguments;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    std::string out;
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    if (::pclose(pipe) != 0)
        throw std::runtime_error(command + " failed: " + out);
    return out;
}

} // namespace

int freePort()
{
    // The system hands out a port of its ephemeral range, one that nothing holds.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(std::string("no free port: ") + std::strerror(error));
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

PrivateServer::PrivateServer(int port) : port_(port), dir_(tempPath("server"))
{
    serverLogin(); // the script reads the same variables; fail with the clearer message
    pid_ = std::stoi(runScript("start '" + dir_ + "' " + std::to_string(port_) + " '" NULLCHECK_ENGINE_ROOT "'"));
}

PrivateServer::~PrivateServer()
{
    try {
        kill();
    } catch (...) {
        // The test has already reported what went wrong.
    }
}

std::string PrivateServer::name(const std::string& path) const
{
    return "localhost/" + std::to_string(port_) + ":" + path;
}

void PrivateServer::kill()
{
    // At once, without waiting for a shell to start; the script then waits for the end.
    if (pid_ > 0)
        ::kill(std::exchange(pid_, 0), SIGKILL);
    runScript("stop '" + dir_ + "'");
}

} // namespace fixture
