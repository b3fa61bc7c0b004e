#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Journal.h"
#include "Profile.h"

enum class CliOperation {
    Identify, Read, Write, Standard, EnrolCards, Restore, Compare, JournalList, Ports, Doctor, Help, Version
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
    bool cards = false;        // read --json --cards: the service card numbers too (they open the room)
    Journal::JournalFilter journalFilter;
    bool csv = false;           // journal --csv; the journal's default is a table, --json its records
    bool journalWhere = false;  // journal --where: the file's path
};

struct CliParse {
    std::optional<CliRequest> request;
    std::string error;  // one line when request is empty
    // --json was among the arguments: a script that asked for JSON gets its usage error as JSON
    // too, even when the arguments are otherwise unusable.
    bool json = false;
};

CliParse ParseCommandLine(const std::vector<std::string>& arguments);

extern const char* const CliUsage;

// Whether the operation opens a port and talks to the lock (ports, --version, journal and
// help do not).
bool TalksToTheLock(CliOperation operation);

// Exit 6, without the "kasetron-cli: " of an error line: the results did not reach standard
// output. An operation that talks to the lock ran to its end all the same, and the user must
// know that before running it again.
std::string OutputLostText(CliOperation operation);

