#include "Utf16.h"

#include <cstdint>

namespace {

constexpr char16_t Replacement = u'\uFFFD';
constexpr char32_t FirstSupplementary = 0x10000;
constexpr unsigned char LowestContinuation = 0x80;
constexpr unsigned char HighestContinuation = 0xBF;

struct ByteRange {
    unsigned char low;
    unsigned char high;

    bool Holds(unsigned char byte) const { return byte >= low && byte <= high; }
};

// How many bytes follow a lead byte; 0 for a byte that cannot start a sequence (ASCII
// aside): a continuation byte, C0 and C1 (only ever an overlong form), F5 to FF (above
// U+10FFFF).
int FollowingBytes(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 1;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 2;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 3;
    return 0;
}

// The byte after a lead is narrower after E0 and F0, where the usual range would give an
// overlong form (C0 80 would be a NUL that cuts a Win32 string), after ED (a surrogate) and
// after F4 (above U+10FFFF).
ByteRange SecondByteAfter(unsigned char lead)
{
    switch (lead) {
    case 0xE0:
        return {0xA0, HighestContinuation};
    case 0xED:
        return {LowestContinuation, 0x9F};
    case 0xF0:
        return {0x90, HighestContinuation};
    case 0xF4:
        return {LowestContinuation, 0x8F};
    default:
        return {LowestContinuation, HighestContinuation};
    }
}

// The code point starting at `at`, which moves past it. What is not well-formed UTF-8 gives
// U+FFFD for the longest start of a sequence that is, or for the one byte that starts none;
// decoding goes on with the byte after that.
char32_t NextCodePoint(std::string_view utf8, std::size_t& at)
{
    const auto lead = static_cast<unsigned char>(utf8[at++]);
    if (lead < LowestContinuation)
        return lead;
    int following = FollowingBytes(lead);
    if (following == 0)
        return Replacement;
    char32_t point = lead & (0x3F >> following);
    for (ByteRange allowed = SecondByteAfter(lead); following > 0; --following, ++at) {
        if (at >= utf8.size() || !allowed.Holds(static_cast<unsigned char>(utf8[at])))
            return Replacement;
        point = (point << 6) | (static_cast<unsigned char>(utf8[at]) & 0x3F);
        allowed = {LowestContinuation, HighestContinuation};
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
