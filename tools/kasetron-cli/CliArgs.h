#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class CliOperation { Identify, Read, Write, Standard, EnrolCards, Ports, Help, Version };

// Values given for `write`; a field not given is taken from the lock.
struct SettingsChanges {
    std::optional<bool> doorSensorOpen;
    std::optional<bool> presenceNc;
    std::optional<long> t1;
    std::optional<long> t2;
    std::optional<long> t3;
    std::optional<long> n;

    bool Complete() const { return doorSensorOpen && presenceNc && t1 && t2 && t3 && n; }
};

struct CliRequest {
    CliOperation operation = CliOperation::Help;
    // --ports; without it the search covers the ports the system does not advise against
    // (SerialOs::ScanMask).
    std::optional<std::uint32_t> portMask;
    bool json = false;
    bool trace = false;
    bool noUpgrade = false;
    bool progressBar = false;  // upgrade progress as a bar redrawn in place (a terminal)
    SettingsChanges changes;
};

struct CliParse {
    std::optional<CliRequest> request;
    std::string error;  // one line when request is empty
};

CliParse ParseCommandLine(const std::vector<std::string>& arguments);

extern const char* const CliUsage;
