/*
 * Translates actions and outcomes into the words of the journal file and back. Each enum has one
 * table that serves both directions, through NameIn and ValueIn, so a word written is also the
 * word recognised.
 */
#include "Record.h"

#include <algorithm>
#include <array>
#include <utility>

namespace Journal {

namespace {

// A new action needs a row here and a larger array size; without a row its name comes out empty
// and no word leads back to it.
constexpr std::array<std::pair<Action, std::string_view>, 6> ActionNames = {{
    {Action::Identify, "identify"},
    {Action::Read, "read"},
    {Action::Write, "write"},
    {Action::Standard, "standard"},
    {Action::Enrol, "enrol"},
    {Action::Upgrade, "upgrade"},
}};

constexpr std::array<std::pair<Outcome, std::string_view>, 6> OutcomeNames = {{
    {Outcome::Done, "done"},
    {Outcome::NoLock, "no_lock"},
    {Outcome::CommError, "comm_error"},
    {Outcome::Interrupted, "interrupted"},
    {Outcome::Refused, "refused"},
    {Outcome::Unconfirmed, "unconfirmed"},
}};

// The view returned points at a string literal, so it stays valid for the whole run.
template <typename Enum, std::size_t Size>
std::string_view NameIn(const std::array<std::pair<Enum, std::string_view>, Size>& names, Enum value)
{
    const auto found = std::find_if(names.begin(), names.end(), [value](const auto& entry) { return entry.first == value; });
    return found == names.end() ? std::string_view() : found->second;
}

// The match is exact, case included: "done" is found, "Done" gives nothing.
template <typename Enum, std::size_t Size>
std::optional<Enum> ValueIn(const std::array<std::pair<Enum, std::string_view>, Size>& names, std::string_view name)
{
    const auto found = std::find_if(names.begin(), names.end(), [name](const auto& entry) { return entry.second == name; });
    return found == names.end() ? std::nullopt : std::optional<Enum>(found->first);
}

}  // namespace

std::string_view ActionName(Action action)
{
    return NameIn(ActionNames, action);
}

std::string_view OutcomeName(Outcome outcome)
{
    return NameIn(OutcomeNames, outcome);
}

std::optional<Action> ActionNamed(std::string_view name)
{
    return ValueIn(ActionNames, name);
}

std::optional<Outcome> OutcomeNamed(std::string_view name)
{
    return ValueIn(OutcomeNames, name);
}

}  // namespace Journal
