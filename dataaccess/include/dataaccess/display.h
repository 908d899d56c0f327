// How names and texts are shown in messages and reports: one place for the
// engine, the reports and the programs. No I/O.
#pragma once

#include <cstddef>
#include <string>

namespace nullcheck {

// "\xNN": how a byte that cannot be shown as it is appears in messages and reports.
std::string hexEscape(unsigned char byte);

// Length of the valid UTF-8 sequence that starts at byte i, or 0 when there is none.
std::size_t utf8Length(const std::string& text, std::size_t i);

// Printable text: control bytes (other than those in `keep`), C1 controls,
// U+2028, U+2029, U+FFFE, U+FFFF and bytes that are not UTF-8 become \xNN
// (each byte of the character).
std::string printable(const std::string& text, const std::string& keep = {});

// Between two `quote`s, each one inside doubled: a literal or a delimited identifier.
std::string enclosed(const std::string& text, char quote);

// A name for messages and reports: plain identifiers as they are, others in
// double quotes; control bytes and bytes that are not UTF-8 become \xNN.
std::string displayName(const std::string& name);

// Client-library texts separate their lines by CR LF: LF alone.
std::string oneLineBreak(const std::string& message);

// A message of several lines (a server's error, CR LF or LF) on one, lines
// joined by ": ", printable.
std::string oneLine(const std::string& text);

} // namespace nullcheck
