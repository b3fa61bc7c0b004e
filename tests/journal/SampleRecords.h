#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Record.h"

// A record with every field set, as a write after a read fills it.
Journal::Record FullRecord();
// A record with only what every record has.
Journal::Record BareRecord(const std::string& id);

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path; }

private:
    std::filesystem::path path;
};

std::string FileText(const std::filesystem::path& file);
void WriteText(const std::filesystem::path& file, const std::string& text);

// The records as the lines of a journal, each ended by '\n'.
std::string JournalText(const std::vector<Journal::Record>& records);

// Sets environment variables for one test and puts back what was there.
class Environment {
public:
    Environment() = default;
    ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    void Set(const std::string& name, const std::optional<std::string>& value);

private:
    std::map<std::string, std::optional<std::string>> saved;
};

// Poland's zone as a POSIX rule (CET, summer time from the last Sunday of March to the last
// Sunday of October), and UTC: a test pins its zone and never meets the machine's.
inline constexpr const char* WarsawZone = "CET-1CEST,M3.5.0,M10.5.0/3";
inline constexpr const char* UtcZone = "UTC0";

// The local zone (TZ) for one test, put back after it.
class TimeZone {
public:
    explicit TimeZone(const char* rule);
    ~TimeZone();
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::optional<std::string> previous;
};
