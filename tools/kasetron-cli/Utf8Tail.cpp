#include "Utf8Tail.h"

#include <algorithm>

namespace {

constexpr std::size_t LongestUtf8Sequence = 4;

bool IsContinuationByte(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the sequence that `lead` starts: 1 for ASCII (and for a byte no sequence
// starts with).
std::size_t SequenceLength(unsigned char lead)
{
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

}  // namespace

std::size_t IncompleteUtf8Tail(std::string_view text)
{
    const std::size_t lookBack = std::min(text.size(), LongestUtf8Sequence - 1);
    for (std::size_t back = 1; back <= lookBack; ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if (IsContinuationByte(byte))
            continue;
        return SequenceLength(byte) > back ? back : 0;
    }
    return 0;
}

std::size_t CharacterCount(std::string_view text)
{
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return !IsContinuationByte(static_cast<unsigned char>(c));
    }));
}
