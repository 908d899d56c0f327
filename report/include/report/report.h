// The report in its three formats, and the fix script.
#pragma once

#include "checker/model.h"

#include <ostream>
#include <string>

namespace nullcheck::report {

using checker::Report;

enum class Format { Text, Json, Junit };

void writeReport(std::ostream& out, const Report& report, Format format);

// A JSON string literal: UTF-8 passes through; control characters, and bytes
// that are not UTF-8 (read as Latin-1), become \u escapes.
std::string jsonString(const std::string& text);

// Text for an XML attribute or element: markup characters as entities, other
// control bytes and bytes that are not UTF-8 as \xNN; CR LF counts as one break.
std::string xmlText(const std::string& text);

// UPDATE statements for every offending column, never run here.
void writeFixScript(std::ostream& out, const Report& report);

} // namespace nullcheck::report
