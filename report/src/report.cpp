/*
 * Hands the report to the writer for the chosen format; that writer puts the entire output on the
 * stream.
 */
#include "report/report.h"

#include "common.h"

namespace nullcheck::report {

using namespace checker;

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

} // namespace nullcheck::report
