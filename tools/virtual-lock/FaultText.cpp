/*
 * Parses a fault script from left to right: the kind is looked up first, then each optional field
 * is cut from the front of the remaining text if its marker stands there. A bad field, or text
 * left over at the end, makes the whole parse return empty, so a caller never gets a half-filled
 * fault.
 */
#include "FaultText.h"

#include <array>
#include <charconv>
#include <string>
#include <utility>

#include "P40Bank.h"

namespace {

using VirtualLockFaults::Kind;

constexpr std::array<std::pair<std::string_view, Kind>, 10> KindNames = {{
    {"nak", Kind::Nak},
    {"silence", Kind::Silence},
    {"bad-crc", Kind::BadCrc},
    {"length4", Kind::Length4},
    {"length133", Kind::Length133},
    {"short", Kind::ShortFrame},
    {"extra", Kind::ExtraBytes},
    {"garbage", Kind::Garbage},
    {"delay", Kind::Delay},
    {"hangup", Kind::HangUp},
}};

std::optional<Kind> KindNamed(std::string_view name)
{
    for (const auto& [kindName, kind] : KindNames) {
        if (kindName == name) {
            return kind;
        }
    }
    return std::nullopt;
}

// Splits off the part that starts with `marker` and runs to the next marker character.
std::optional<std::string_view> TakeField(std::string_view& rest, char marker)
{
    if (rest.empty() || rest.front() != marker) {
        return std::nullopt;
    }
    // The search starts at 1 to step over the marker itself: "@59:5" yields "59" and leaves ":5"
    // for the next call.
    const std::size_t end = rest.find_first_of("=@:+*", 1);
    const std::string_view field = rest.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    rest.remove_prefix(1 + field.size());
    return field;
}

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text, int base)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The number must use up the whole text and fit its type: "5x", an empty field and hex "100"
    // for a one-byte command are all refused.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<VirtualLockFault> ParseFault(std::string_view text)
{
    const std::size_t kindEnd = text.find_first_of("=@:+*");
    const std::optional<Kind> kind = KindNamed(text.substr(0, kindEnd));
    if (!kind) {
        return std::nullopt;
    }
    VirtualLockFault fault;
    fault.kind = *kind;
    std::string_view rest = kindEnd == std::string_view::npos ? std::string_view{} : text.substr(kindEnd);

    const auto delay = TakeField(rest, '=');
    // Refuses both mismatches: a delay without a time, and a time on another kind.
    if (delay.has_value() != (fault.kind == Kind::Delay)) {
        return std::nullopt;
    }
    if (delay) {
        const auto ms = ParseNumber<unsigned>(*delay, 10);
        if (!ms) {
            return std::nullopt;
        }
        fault.delayMs = *ms;
    }
    if (const auto command = TakeField(rest, '@')) {
        fault.command = ParseNumber<std::uint8_t>(*command, 16);
        if (!fault.command) {
            return std::nullopt;
        }
        // The block is looked for only after a command, so "nak:5" leaves ":5" unread and fails at
        // the end.
        if (const auto block = TakeField(rest, ':')) {
            fault.block = ParseNumber<std::uint16_t>(*block, 10);
            if (!fault.block || *fault.command != CmdUpgradeBlock) {
                return std::nullopt;
            }
        }
    }
    if (const auto skip = TakeField(rest, '+')) {
        const auto value = ParseNumber<int>(*skip, 10);
        // A signed parse accepts a minus sign, so the lower bound needs its own check.
        if (!value || *value < 0) {
            return std::nullopt;
        }
        fault.skip = *value;
    }
    if (const auto count = TakeField(rest, '*')) {
        const auto value = ParseNumber<int>(*count, 10);
        if (!value || *value < 1) {
            return std::nullopt;
        }
        fault.count = *value;
    }
    // Fields out of order end up here: "nak*2+1" reads the count, but the skip was already tried,
    // so "+1" remains and the text is refused.
    if (!rest.empty()) {
        return std::nullopt;
    }
    return fault;
}
