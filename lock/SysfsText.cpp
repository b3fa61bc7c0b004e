/*
 * Reads the first line of a small file, raw or cleaned for display.
 */
#include "SysfsText.h"

#include <algorithm>
#include <fstream>

std::string FirstLineOf(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string AttributeText(const std::filesystem::path& file)
{
    std::string text = FirstLineOf(file);
    // The cast keeps UTF-8 bytes from 0x80 up, which a signed char would make negative.
    std::replace_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '?');
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}
