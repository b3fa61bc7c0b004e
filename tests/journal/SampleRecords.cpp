/*
 * Supplies journal tests with sample records, the text of a journal, and scoped changes to the
 * machine: a folder, environment variables and a time zone, each undone by its object's
 * destructor. Environment and TimeZone change state that the whole process shares, so objects
 * touching the same variable must end in the reverse order of their making.
 */
#include "SampleRecords.h"

#include <stdlib.h>
#include <time.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "PortTable.h"
#include "RecordJson.h"

Journal::Record FullRecord()
{
    // The id's stamp, 102233123, matches the 10:22:33.123 that BareRecord sets as the time.
    Journal::Record record = BareRecord("20240501-102233123-4f9a2c");
    record.program = "kasetron-cli";
    record.version = "3.2.0";
    record.user = "technik";
    record.host = "laptop-serwis";
    record.action = Journal::Action::Write;
    record.outcome = Journal::Outcome::CommError;
    record.step = "write";
    record.port = 3;
    record.device = "/dev/ttyUSB0";
    record.usbVendorId = "0403";
    record.usbProductId = "6001";
    record.usbSerial = "A10K3ZQ1";
    record.deviceWord = 0x0041;
    record.firmwareBefore = 1;
    record.firmwareAfter = 2;
    record.settingsRead = LockSettings{0x03, 0x28, 0x3C, 0x12, 0x07, 0xFF, 0xFF, 0xFF};  // N out of 1..3
    record.settingsWritten = LockSettings{0x01, 0x32, 0x3C, 0x12, 0x02, 0xFF, 0xFF, 0xFF};
    // The second byte reads back as 0x33 (51) where 0x32 (50) was written, so the two settings
    // differ.
    record.settingsReadBack = LockSettings{0x01, 0x33, 0x3C, 0x12, 0x02, 0xFF, 0xFF, 0xFF};  // kept T1 51
    record.card1 = "3f2a";
    record.card2 = "9c01";
    record.imageSha256 = std::string(64, 'a');
    return record;
}

Journal::Record BareRecord(const std::string& id)
{
    Journal::Record record;
    record.id = id;
    record.time = "2024-05-01T10:22:33.123Z";
    return record;
}

TempFolder::TempFolder()
{
    // mkdtemp overwrites the six X's in place, so it needs a writable string, which then holds the
    // real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "kasetron-journal-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempFolder::~TempFolder()
{
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string FileText(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void WriteText(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

std::string JournalText(const std::vector<Journal::Record>& records)
{
    std::string text;
    for (const Journal::Record& record : records)
        text += Journal::RecordLine(record) + "\n";
    return text;
}

namespace {

// A variable without a value is unset, but the port table becomes empty: without it the
// process would fall back to the machine's own ports, its console among them.
void SetOrClear(const std::string& name, const std::optional<std::string>& value)
{
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else if (name == PortsVariable)
        setenv(name.c_str(), "", 1);
    else
        unsetenv(name.c_str());
}

}  // namespace

Environment::~Environment()
{
    for (const auto& [name, value] : saved)
        SetOrClear(name, value);
}

void Environment::Set(const std::string& name, const std::optional<std::string>& value)
{
    // Only the first Set of a name saves the old value: after setting A and then B, the destructor
    // still restores what preceded A.
    if (!saved.contains(name)) {
        const char* old = std::getenv(name.c_str());
        saved[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    SetOrClear(name, value);
}

TimeZone::TimeZone(const char* rule)
{
    // Stays empty when TZ was unset, which tells the destructor to unset it again.
    if (const char* old = std::getenv("TZ"))
        previous = old;
    setenv("TZ", rule, 1);
    // The C library keeps the zone it last parsed; tzset makes it read the new TZ.
    tzset();
}

TimeZone::~TimeZone()
{
    previous ? setenv("TZ", previous->c_str(), 1) : unsetenv("TZ");
    tzset();
}
