#include "private_server.h"

#include "fixture.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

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

PrivateServer::PrivateServer(int port) : port_(port), dir_(tempPath("server"))
{
    serverLogin(); // the script reads the same variables; fail with the clearer message
    pid_ = std::stoi(runScript("start '" + dir_ + "' " + std::to_string(port_)));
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
