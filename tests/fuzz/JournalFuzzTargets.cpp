// The readers of files from anywhere: settings profiles and journals. Neither touches a lock;
// each checks that what it accepts is what it claims to be.

#include <algorithm>
#include <string>
#include <string_view>

#include "FuzzTargets.h"
#include "Journal.h"
#include "JournalLines.h"
#include "JournalTable.h"
#include "Profile.h"
#include "RecordJson.h"
#include "RecordTexts.h"

namespace {

// The view borrows the input's bytes without copying, so the input must outlive it.
std::string_view TextOf(std::span<const std::uint8_t> input)
{
    return {reinterpret_cast<const char*>(input.data()), input.size()};
}

// A field the profile leaves out passes, since absence is no error; both bounds are inclusive.
void RequireInRange(const std::optional<long>& value, long lowest, long highest)
{
    Require(!value || (*value >= lowest && *value <= highest), "a profile's value out of its range");
}

}  // namespace

Outcome FuzzProfile(std::span<const std::uint8_t> input)
{
    const Journal::ProfileRead read = Journal::ParseProfile(TextOf(input));
    // Comparing the two flags catches both wrong cases at once: a profile with an error, and
    // neither of them.
    Require(read.profile.has_value() == read.error.empty(), "a profile and an error, or neither");
    Require(read.error.find_first_of("\r\n") == std::string::npos, "an error of more than one line");
    if (!read.profile)
        return Outcome::Refused;
    const Journal::SettingsProfile& profile = *read.profile;
    Require(profile != Journal::SettingsProfile{}, "a profile that gives no field");
    RequireInRange(profile.t1, 0, MaxTimeValue);
    RequireInRange(profile.t2, 0, MaxTimeValue);
    RequireInRange(profile.t3, 0, MaxTimeValue);
    RequireInRange(profile.n, MinMachines, MaxMachines);
    // A round trip: fields the profile leaves out come from the standard settings, and comparing
    // the result with the profile must find no difference.
    const LockSettings written = Journal::SettingsFromProfile(StandardSettings, profile);
    Require(Journal::CompareSettings(written, profile).empty(), "settings made from a profile differ from it");
    return Outcome::Done;
}

Outcome FuzzJournal(std::span<const std::uint8_t> input)
{
    const std::string_view text = TextOf(input);
    const Journal::JournalRead read = Journal::ParseJournal(text);
    Require(read.error.empty(), "an error from text in memory");
    // The last line may lack its newline, hence the extra one: "a\nb" has one newline but two
    // lines.
    Require(read.records.size() + read.skipped <= static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1,
            "more records and skipped lines than lines");
    for (const Journal::Record& record : read.records)
        Require(Journal::RecordFromLine(Journal::RecordLine(record)) == record, "a record not written back the same");

    // A file is read in chunks: a line split between two must come out the same.
    Journal::LineReader inPieces;
    // Rounds down, so 5 bytes split into 2 and 3. The cut can fall anywhere, even inside a line
    // ending, and an empty text feeds two empty pieces.
    const std::size_t half = text.size() / 2;
    inPieces.Feed(text.substr(0, half));
    inPieces.Feed(text.substr(half));
    const Journal::JournalRead again = inPieces.Finish();
    Require(again.records == read.records && again.skipped == read.skipped, "the records depend on the chunks");

    // The results are dropped: both calls run only so that an exception or a crash on odd records
    // shows up here.
    Journal::JournalCsv(read.records);
    Journal::JournalTable(read.records);
    return read.records.empty() ? Outcome::Refused : Outcome::Done;
}
