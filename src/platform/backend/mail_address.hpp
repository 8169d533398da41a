#pragma once
// Mail address syntax: a bare mail address as Internet Message Format (RFC 5322) writes one, in ASCII.
// local-part: a dot-atom (atext runs joined by single dots) or a quoted string (printable characters,
// blanks and backslash pairs between double quotes); domain: a dot-atom or a domain literal in square
// brackets. No display name, angle brackets, comments, surrounding blanks or obsolete forms; any byte
// outside ASCII fails. Pure function, any thread.
#include <string_view>

namespace backend {

bool IsValidMailAddress(std::string_view address);

}  // namespace backend
