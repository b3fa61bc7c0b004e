#pragma once

// The command line run in this process, as the tests of kasetron_cli_tests use it: what it
// printed on each stream and its exit code.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "CliArgs.h"
#include "CliRun.h"
#include "P40Bank.h"

// What a lock receives from a write on the command line: the settings read first (for the
// journal), written, and read back.
inline const std::vector<std::uint8_t> ReadWriteReadBack = {CmdIdentify, CmdReadSettings, CmdWriteSettings,
                                                            CmdReadSettings};

struct CliOutcome {
    int exitCode;
    std::string out;
    std::string err;
};

inline CliOutcome RunCommandLine(const std::vector<std::string>& arguments)
{
    const CliParse parsed = ParseCommandLine(arguments);
    EXPECT_TRUE(parsed.request) << parsed.error;
    std::ostringstream out;
    std::ostringstream err;
    const int code = RunCli(*parsed.request, out, err);
    return {code, out.str(), err.str()};
}
