// A query's first column, row by row, on an engine attachment.
#pragma once

#include "attachment.h"

#include <string>
#include <vector>

namespace clitest {

// Runs `select` and gives the first column of every row.
inline std::vector<std::string> firstColumn(nullcheck::checker::Attachment& attachment, const std::string& select)
{
    std::string text = select;
    if (!text.empty() && text.back() == ';')
        text.pop_back();
    std::vector<std::string> out;
    nullcheck::checker::execute(attachment.statement(), text);
    while (!attachment.statement().Eof()) {
        out.push_back(attachment.statement().Fields(0).asString());
        attachment.statement().Next();
    }
    attachment.statement().Close();
    return out;
}

} // namespace clitest
