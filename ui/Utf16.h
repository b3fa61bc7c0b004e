#pragma once

// The window's texts are UTF-16 (the controls' own unit); the lock's texts and records are
// UTF-8 and ASCII.

#include <string>
#include <string_view>

std::u16string Utf16(std::string_view utf8);
std::string Utf8(std::u16string_view utf16);
