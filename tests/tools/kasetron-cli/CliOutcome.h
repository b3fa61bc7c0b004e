#pragma once

// The command line run in this process, as the tests of kasetron_cli_tests use it: what it
// printed on each stream and its exit code.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "CliArgs.h"
#include "CliRun.h"
#include "P40Bank.h"
#include "VirtualLock.h"

// What a lock receives from a write on the command line: the settings read first (for the
// journal), written, and read back.
inline const std::vector<std::uint8_t> ReadWriteReadBack = {CmdIdentify, CmdReadSettings, CmdWriteSettings,
                                                            CmdReadSettings};

struct CliOutcome {
    int exitCode;
    std::string out;
    std::string err;
};

// The last settings write the lock received, as it came.
inline std::vector<std::uint8_t> LastWriteOf(const VirtualLock& lock)
{
    constexpr std::size_t CommandAt = 2;
    const std::vector<ReceivedFrame> frames = lock.Frames();
    const auto write = std::find_if(frames.rbegin(), frames.rend(), [](const ReceivedFrame& frame) {
        return frame.bytes.size() > CommandAt && frame.bytes[CommandAt] == CmdWriteSettings;
    });
    return write == frames.rend() ? std::vector<std::uint8_t>{} : write->bytes;
}

inline CliOutcome RunCommandLine(const std::vector<std::string>& arguments)
{
    const CliParse parsed = ParseCommandLine(arguments);
    EXPECT_TRUE(parsed.request) << parsed.error;
    std::ostringstream out;
    std::ostringstream err;
    const int code = RunCli(*parsed.request, out, err);
    return {code, out.str(), err.str()};
}
