// An exception that nothing in the command line expected reaches main with a port open. It
// is caught there: the stack unwinds, so the port is closed as always and the next run finds
// it as it was, and the error is named on stderr with an exit code of its own, not an abort.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "CliRun.h"
#include "ComPorts.h"
#include "CommErr.h"
#include "InternalError.h"
#include "LockFixture.h"
#include "P40Bank.h"
#include "PtyPeer.h"
#include "RS232.h"

namespace {

struct ThrownCase {
    const char* name;
    std::function<void()> thrower;
    std::string named;
};

void PrintTo(const ThrownCase& row, std::ostream* out)
{
    *out << row.name;
}

class InternalErrorTest : public ::testing::TestWithParam<ThrownCase> {};

TEST_P(InternalErrorTest, ThePortIsClosedAndTheErrorNamed)
{
    PtyPeer peer;
    const PortMapping mapping({{Com1, peer.Path()}});
    const termios before = peer.MakeCooked();
    std::ostringstream err;

    const int code = CatchInternalErrors(
        [&] {
            RS232 port;
            if (!port.OpenPort(Com1, LockBaud, LockLineOptions, LockFlowOptions, LockQueueBytes, LockQueueBytes))
                return ExitNoLock;
            GetParam().thrower();
            return ExitOk;
        },
        err);

    EXPECT_EQ(code, ExitInternalError);
    EXPECT_EQ(err.str(), "kasetron-cli: błąd wewnętrzny: " + GetParam().named + "\n");
    ExpectLineAsBefore(before, peer.Line());
    EXPECT_FALSE(peer.Exclusive());
}

INSTANTIATE_TEST_SUITE_P(
    Cli, InternalErrorTest,
    ::testing::Values(ThrownCase{"StandardException", [] { throw std::length_error("vector::_M_realloc_insert"); },
                                 "vector::_M_realloc_insert"},
                      ThrownCase{"AnythingElse", [] { throw CommErr{}; }, "nieznany wyjątek"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
