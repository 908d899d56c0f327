// The report in its three formats, and the fix script.
#pragma once

#include "model.h"

#include <ostream>

namespace nullcheck::cli {

enum class Format { Text, Json, Junit };

void writeReport(std::ostream& out, const Report& report, Format format);

// UPDATE statements for every offending column, never run here.
void writeFixScript(std::ostream& out, const Report& report);

} // namespace nullcheck::cli
