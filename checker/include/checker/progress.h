// What a caller shows while a run goes; called from the run's threads.
#pragma once

#include <cstddef>
#include <string>

namespace nullcheck::checker {

// Told when a unit of work starts, with the table it reads, from the worker threads.
class Progress {
public:
    virtual ~Progress() = default;
    virtual void started(const std::string& table) = 0;
};

class RunProgress : public Progress {
public:
    // The work is planned: `total` units, each a "table", or a "check" where
    // keys and the like are checked too.
    virtual void planned(const char* noun, std::size_t total) = 0;
    // A few times a second while the units run.
    virtual void tick() = 0;
    // The units are done, stopped or abandoned.
    virtual void finished() = 0;
};

} // namespace nullcheck::checker
