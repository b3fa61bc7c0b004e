#pragma once

// What the Windows test programs (window-probe, window-reader) share: they read commands on
// stdin, one a line, and answer each with lines of tab-separated NAME=VALUE fields ending in a
// line "end"; WineWindow.cpp reads them. Texts are UTF-8 on the line, UTF-16 in Windows.

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

// A wchar_t is a UTF-16 unit on Windows.
std::string Narrow(const std::wstring& text);
std::wstring Wide(const std::string& utf8);

// "\tNAME=VALUE", the value's line breaks and tabs escaped as C writes them.
std::string Field(const std::string& name, const std::string& value);
std::string Field(const std::string& name, long long value);

// A control of kasetron's window by its name in the layout table, or nullptr.
HWND ControlNamed(HWND window, std::string_view name);

// Reads commands until stdin ends: each line's first word and the rest of the line go to
// `run`, and "end" follows whatever it printed.
void ServeCommands(const std::function<void(const std::string& command, const std::string& rest)>& run);
