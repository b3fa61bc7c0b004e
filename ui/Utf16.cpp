#include "Utf16.h"

#include <cstdint>

namespace {

constexpr char16_t Replacement = u'\uFFFD';
constexpr char32_t FirstSupplementary = 0x10000;

// The code point starting at `at`, which moves past it; a broken sequence gives U+FFFD.
char32_t NextCodePoint(std::string_view utf8, std::size_t& at)
{
    const auto lead = static_cast<unsigned char>(utf8[at++]);
    int following = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (lead >= 0x80 && following == 0)
        return Replacement;
    char32_t point = following == 0 ? lead : lead & (0x3F >> following);
    for (; following > 0; --following, ++at) {
        if (at >= utf8.size() || (static_cast<unsigned char>(utf8[at]) & 0xC0) != 0x80)
            return Replacement;
        point = (point << 6) | (static_cast<unsigned char>(utf8[at]) & 0x3F);
    }
    return point;
}

void AppendUtf8(std::string& out, char32_t point)
{
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < FirstSupplementary) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

bool IsHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::u16string Utf16(std::string_view utf8)
{
    std::u16string text;
    for (std::size_t at = 0; at < utf8.size();) {
        const char32_t point = NextCodePoint(utf8, at);
        if (point < FirstSupplementary) {
            text += static_cast<char16_t>(point);
        } else {
            text += static_cast<char16_t>(0xD800 + ((point - FirstSupplementary) >> 10));
            text += static_cast<char16_t>(0xDC00 + ((point - FirstSupplementary) & 0x3FF));
        }
    }
    return text;
}

std::string Utf8(std::u16string_view utf16)
{
    std::string text;
    for (std::size_t at = 0; at < utf16.size(); ++at) {
        char32_t point = utf16[at];
        if (IsHighSurrogate(utf16[at]) && at + 1 < utf16.size() && IsLowSurrogate(utf16[at + 1])) {
            point = FirstSupplementary + ((point - 0xD800) << 10) + (utf16[at + 1] - 0xDC00);
            ++at;
        } else if (IsHighSurrogate(utf16[at]) || IsLowSurrogate(utf16[at])) {
            point = Replacement;
        }
        AppendUtf8(text, point);
    }
    return text;
}
