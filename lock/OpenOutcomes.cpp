// How the last open of each port went, kept for the command line's account of a search that
// found no lock. Written by the platform's serial layer as it opens, and by RS232 when the
// line then cannot be set up.

#include <map>
#include <mutex>
#include <utility>

#include "SerialPorts.h"

namespace {

std::mutex outcomesGuard;
std::map<int, SerialOs::OpenOutcome> outcomes;

}  // namespace

namespace SerialOs {

OpenOutcome LastOpen(int port)
{
    std::lock_guard lock(outcomesGuard);
    const auto found = outcomes.find(port);
    return found == outcomes.end() ? OpenOutcome{} : found->second;
}

void RememberOpen(int port, OpenOutcome outcome)
{
    std::lock_guard lock(outcomesGuard);
    outcomes[port] = std::move(outcome);
}

}  // namespace SerialOs
