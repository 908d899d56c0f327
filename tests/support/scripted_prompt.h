// A credentials prompt that answers from a script and records every call.
#pragma once

#include "dataaccess/ibx.h"

#include <optional>
#include <string>
#include <vector>

namespace fixture {

class ScriptedPrompt : public ibx::LoginPrompt {
public:
    struct Call {
        std::string databaseName, userName, password;
        bool userNameEditable;
    };
    std::optional<Answer> ask(const std::string& databaseName, const std::string& userName,
                              const std::string& password, bool userNameEditable) override
    {
        calls.push_back({databaseName, userName, password, userNameEditable});
        return answer;
    }

    // Given at every call; nullopt refuses.
    std::optional<Answer> answer;
    std::vector<Call> calls;
};

} // namespace fixture
