/*
 * Checks whether a string has the form of a bare mail address by splitting it into local part and
 * domain and testing the two sides apart. The first byte decides the split: a double quote sends
 * the text to the quoted-string scanner, which finds where the local part ends, while other text
 * is cut at its first "@". The domain then has to pass as a dot-atom or as a bracketed literal.
 * The helpers keep no state and work on views of the caller's text, so nothing is copied.
 */
#include "platform/backend/mail_address.hpp"

#include <cstddef>

namespace backend {
namespace {

bool IsAtext(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
        case '/': case '=': case '?': case '^': case '_': case '`': case '{': case '|': case '}': case '~':
            return true;
        default:
            return false;
    }
}

bool IsWsp(char c) { return c == ' ' || c == '\t'; }
// Visible ASCII (VCHAR).
bool IsVchar(char c) { return c >= 33 && c <= 126; }

// One or more atext runs separated by single dots, covering all of `text`.
bool IsDotAtom(std::string_view text) {
    // Ruling out empty text and outer dots here leaves the loop with doubled dots to catch, as in
    // "a..b".
    if (text.empty() || text.front() == '.' || text.back() == '.') return false;
    char previous = '.';
    for (char c : text) {
        if (c == '.') {
            if (previous == '.') return false;
        } else if (!IsAtext(c)) {
            return false;
        }
        previous = c;
    }
    return true;
}

// A quoted string starting at text[0]; returns the length it covers, 0 when it is none.
std::size_t QuotedStringLength(std::string_view text) {
    // The result counts both quotes, so for "a b"@x.org it is 5, which is also the index of the
    // "@".
    if (text.empty() || text[0] != '"') return 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') return i + 1;
        if (c == '\\') {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string; a trailing backslash has no partner and fails.
            if (i + 1 >= text.size() || !(IsVchar(text[i + 1]) || IsWsp(text[i + 1]))) return 0;
            ++i;
        } else if (!(IsVchar(c) || IsWsp(c))) {
            return 0;
        }
    }
    return 0;  // no closing quote
}

bool IsDomainLiteral(std::string_view text) {
    // The size test keeps a lone "[" from serving as both brackets; "[]" passes with nothing
    // inside.
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
    for (char c : text.substr(1, text.size() - 2)) {
        if (IsWsp(c)) continue;
        // dtext: printable ASCII except "[", "]" and "\".
        if (!IsVchar(c) || c == '[' || c == ']' || c == '\\') return false;
    }
    return true;
}

}  // namespace

bool IsValidMailAddress(std::string_view address) {
    std::size_t at = 0;
    if (!address.empty() && address[0] == '"') {
        at = QuotedStringLength(address);
        // The "@" must directly follow the closing quote; an "@" inside the quotes belongs to the
        // local part.
        if (at == 0 || at >= address.size() || address[at] != '@') return false;
    } else {
        at = address.find('@');
        if (at == std::string_view::npos || !IsDotAtom(address.substr(0, at))) return false;
    }
    const std::string_view domain = address.substr(at + 1);
    return IsDotAtom(domain) || IsDomainLiteral(domain);
}

}  // namespace backend
