/*
 * Builds the probes' answer fields from text and numbers, and runs the loop that hands each
 * command to its handler and closes the answer.
 */
#include "ProbeLines.h"

#include <iostream>
#include <sstream>

#include "ControlIds.h"
#include "Layout.h"
#include "Utf16.h"

namespace {

std::string Escaped(const std::string& value)
{
    std::string escaped;
    for (const char c : value) {
        // The backslash is doubled so that a real tab (\t) stays distinct from a typed backslash
        // and t (\\t).
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        case '\t': escaped += "\\t"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

}  // namespace

std::string Narrow(const std::wstring& text)
{
    return Utf8(std::u16string(text.begin(), text.end()));
}

std::wstring Wide(const std::string& utf8)
{
    const std::u16string text = Utf16(utf8);
    return std::wstring(text.begin(), text.end());
}

std::string Field(const std::string& name, const std::string& value)
{
    return "\t" + name + "=" + Escaped(value);
}

std::string Field(const std::string& name, long long value)
{
    // Flags land here too: true prints as 1.
    return Field(name, std::to_string(value));
}

HWND ControlNamed(HWND window, std::string_view name)
{
    for (std::size_t row = 0; row < MainLayout.size(); ++row) {
        if (MainLayout[row].name == name)
            return GetDlgItem(window, ControlId(row));
    }
    return nullptr;
}

void ServeCommands(const std::function<void(const std::string& command, const std::string& rest)>& run)
{
    std::string line;
    while (std::getline(std::cin, line)) {
        // A CRLF line keeps its \r after getline; a blank line gets no "end".
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string rest;
        // Skips blanks before the argument but keeps later ones; without an argument, rest stays
        // empty.
        std::getline(words >> std::ws, rest);
        run(command, rest);
        // endl flushes, so a waiting reader gets the whole answer before the next command.
        std::cout << "end" << std::endl;
    }
}
