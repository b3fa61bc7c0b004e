#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Journal.h"
#include "Profile.h"

enum class CliOperation {
    Identify, Read, Write, Standard, EnrolCards, Restore, Compare, JournalList, Ports, Help, Version
};

// Values given for `write` (from the command line, from a file); a field not given is taken
// from the lock.
using SettingsChanges = Journal::SettingsProfile;

struct CliRequest {
    CliOperation operation = CliOperation::Help;
    // --ports; without it the search covers the ports the system does not advise against
    // (SerialOs::ScanMask).
    std::optional<std::uint32_t> portMask;
    bool json = false;
    bool trace = false;
    bool noUpgrade = false;
    bool progressBar = false;  // upgrade progress as a bar redrawn in place (a terminal)
    bool noVerify = false;     // write, standard, restore: no read-back of what was written
    SettingsChanges changes;   // as given on the command line; they win over --from's
    std::string settingsFile;  // write --from FILE, compare FILE
    std::string recordId;      // restore ID
    // restore, write --from: write although the lock is not the one the settings came from
    bool otherLock = false;
    bool cards = false;        // read --json: the service card numbers too (they open the room)
    Journal::JournalFilter journalFilter;
    bool csv = false;           // journal --csv; the journal's default is a table, --json its records
    bool journalWhere = false;  // journal --where: the file's path
};

struct CliParse {
    std::optional<CliRequest> request;
    std::string error;  // one line when request is empty
};

CliParse ParseCommandLine(const std::vector<std::string>& arguments);

extern const char* const CliUsage;
