/*
 * Hands the report to the writer for the chosen format; a value outside the three enumerators
 * writes nothing.
 */
#include "report/report.h"

#include "report/common.h"

namespace nullcheck::preflight {

void writeReport(std::ostream& out, const Report& report, Format format)
{
    switch (format) {
    case Format::Text:
        writeText(out, report);
        break;
    case Format::Json:
        writeJson(out, report);
        break;
    case Format::Junit:
        writeJunit(out, report);
        break;
    }
}

} // namespace nullcheck::preflight
