/*
 * Prints an element tree by walking it recursively and appending to one shared string. Numbers are
 * rounded and trimmed on the way, so tiny float noise does not alter the text.
 */
#include "platform/ui/dump.hpp"

#include <cmath>
#include <cstdio>

#include "platform/ui/element.hpp"

namespace ui {
inline namespace model {

namespace {

void AppendNumber(std::string& out, float v) {
    char buf[32];
    // Up to 2 decimals without trailing zeros; -0 prints as 0.
    double d = std::round(static_cast<double>(v) * 100.0) / 100.0;
    // -0.001 rounds to -0.0, which equals 0.0 and is replaced by it; otherwise "-0.00" would be
    // printed.
    if (d == 0.0) d = 0.0;
    std::snprintf(buf, sizeof buf, "%.2f", d);
    // "12.50" becomes "12.5" and "10.00" becomes "10": stripping zeros stops at the point, so the
    // zero of 10 survives.
    std::string s(buf);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    out += s;
}

void DumpOne(const VisualElement& e, int depth, std::string& out) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += e.typeName();
    if (!e.name().empty()) {
        out += " #";
        out += e.name();
    }
    if (!e.classes().empty()) {
        out += ' ';
        for (const std::string& c : e.classes()) {
            out += '.';
            out += c;
        }
    }
    if (!e.displayed())
        out += " none";
    else if (e.computedStyle().visibility == Visibility::Hidden)
        out += " hidden";
    const std::string_view text = e.displayText();
    if (!text.empty()) {
        out += " \"";
        // Newlines, quotes and backslashes are escaped, so a text with line breaks still takes one
        // line and its closing quote stays recognizable.
        for (char c : text) {
            if (c == '\n')
                out += "\\n";
            else if (c == '"')
                out += "\\\"";
            else if (c == '\\')
                out += "\\\\";
            else
                out += c;
        }
        out += '"';
    }
    const Rect& r = e.layout();
    out += " (";
    AppendNumber(out, r.x);
    out += ", ";
    AppendNumber(out, r.y);
    out += ", ";
    AppendNumber(out, r.width);
    out += ", ";
    AppendNumber(out, r.height);
    out += ")\n";
    for (const auto& c : e.children()) DumpOne(*c, depth + 1, out);
}

}  // namespace

std::string DumpTree(const VisualElement& root) {
    std::string out;
    DumpOne(root, 0, out);
    return out;
}

}  // namespace model
}  // namespace ui
