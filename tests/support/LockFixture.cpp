/*
 * Puts virtual locks behind COM numbers by way of KASETRON_PORTS, and builds the frames, faults
 * and lock options tests work with. LocksOnPorts starts its locks, collects their paths and maps
 * them together; ReplugPort maps one link once and leaves each plugged lock to re-point it. The
 * variable belongs to the whole process, so overlapping mappings have to end in reverse order of
 * their making, or a stale value stays behind.
 */
#include "LockFixture.h"

#include <stdexcept>
#include <stdlib.h>
#include <unistd.h>

#include "FirmwareImage.h"
#include "LockFrames.h"
#include "P40Bank.h"

namespace {

constexpr const char* PortsVariable = "KASETRON_PORTS";
constexpr int LastCom = 32;

}  // namespace

std::string PortsValue(const std::map<int, std::string>& devices)
{
    std::string value;
    int next = 1;
    for (const auto& [com, path] : devices) {
        // Without this check COM0 would get no colon from the loop below and land in the first
        // entry, as if it were COM1.
        if (com < 1 || com > LastCom) {
            throw std::invalid_argument("no such port: COM" + std::to_string(com));
        }
        // The colons before an entry give it its number, which relies on the map's ascending
        // order. For {1, a} and {3, b}, a goes in with no colon, then next runs from 1 to 3 and
        // adds two: "a::b".
        for (; next < com; ++next) {
            value += ':';
        }
        value += path;
    }
    return value;
}

PortMapping::PortMapping(const std::map<int, std::string>& devices)
{
    // Built before the environment is touched: a bad number throws here and leaves the variable as
    // it was, since the destructor of a half-made object does not run.
    const std::string value = PortsValue(devices);
    if (const char* previous = getenv(PortsVariable)) {
        previous_ = previous;
    }
    setenv(PortsVariable, value.c_str(), 1);
}

// Never unset: without the variable the lock link would use the machine's own ports.
PortMapping::~PortMapping()
{
    setenv(PortsVariable, previous_.c_str(), 1);
}

LocksOnPorts::LocksOnPorts(std::initializer_list<std::pair<const int, VirtualLockOptions>> locks,
                           std::map<int, std::string> otherDevices)
{
    for (const auto& [com, options] : locks) {
        if (locks_.contains(com)) {
            throw std::invalid_argument("two locks on COM" + std::to_string(com));
        }
        auto lock = std::make_unique<VirtualLock>(options);
        if (!lock->Start()) {
            throw std::runtime_error("no pseudo-terminal for the lock on COM" + std::to_string(com));
        }
        otherDevices[com] = lock->Path();
        locks_.emplace(com, std::move(lock));
    }
    // Made last because it needs every lock's path. As the last member it is also destroyed first,
    // so the variable is put back before the locks end.
    mapping_ = std::make_unique<PortMapping>(otherDevices);
}

LocksOnPorts::LocksOnPorts(int com, VirtualLockOptions options) : LocksOnPorts({{com, std::move(options)}})
{
}

VirtualLock& LocksOnPorts::At(int com)
{
    return *locks_.at(com);
}

ReplugPort::ReplugPort(int com)
{
    // The process id keeps test programs running side by side apart, the counter several objects
    // in one program. A folder left by an earlier process with the same id is cleared below.
    static int made = 0;
    directory_ = std::filesystem::temp_directory_path() /
                 ("kasetron-replug-" + std::to_string(getpid()) + "-" + std::to_string(made++));
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directories(directory_);
    link_ = directory_ / ("com" + std::to_string(com));
    mapping_ = std::make_unique<PortMapping>(std::map<int, std::string>{{com, link_.string()}});
}

ReplugPort::~ReplugPort()
{
    locks_.clear();
    // With an error code a failed removal does not throw, which in a destructor would end the
    // program.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

VirtualLock& ReplugPort::Plug(VirtualLockOptions options)
{
    options.symlinkPath = link_.string();
    // Held by pointer, so references returned by earlier calls stay valid when the vector grows.
    locks_.push_back(std::make_unique<VirtualLock>(std::move(options)));
    if (!locks_.back()->Start())
        throw std::runtime_error("no pseudo-terminal for a replugged lock");
    return *locks_.back();
}

std::string Hex(std::span<const std::uint8_t> bytes)
{
    return HexBytes(bytes);
}

std::vector<std::uint8_t> Bytes(std::string_view hex)
{
    auto bytes = ParseHexBytes(hex);
    if (!bytes) {
        throw std::invalid_argument("not hex bytes: " + std::string(hex));
    }
    return std::move(*bytes);
}

std::vector<std::uint8_t> Frame(std::uint8_t command, std::span<const std::uint8_t> payload)
{
    return MakeRequest(command, payload);
}

std::vector<std::uint8_t> CommandsReceived(const VirtualLock& lock)
{
    std::vector<std::uint8_t> commands;
    // The length takes bytes 0 and 1, so in 00 05 4D B2 A5 the command is 4D. A frame under three
    // bytes makes at() throw.
    for (const ReceivedFrame& frame : lock.Frames())
        commands.push_back(frame.bytes.at(2));
    return commands;
}

std::vector<std::vector<std::uint8_t>> FrameBytes(const std::vector<ReceivedFrame>& frames)
{
    std::vector<std::vector<std::uint8_t>> bytes;
    for (const ReceivedFrame& frame : frames)
        bytes.push_back(frame.bytes);
    return bytes;
}

VirtualLockState LockWithSampleRecords()
{
    VirtualLockState state;
    state.settings = {0x01, 0x1E, 0x06, 0x0C, 0x02, 0xFF, 0xFF, 0xFF};
    state.card1 = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    state.card2.fill(0xAB);
    return state;
}

VirtualLockFault HangUpAt(std::uint8_t command, std::optional<std::uint16_t> block)
{
    VirtualLockFault fault;
    fault.kind = VirtualLockFaults::Kind::HangUp;
    fault.command = command;
    fault.block = block;
    return fault;
}

VirtualLockFault NakAtBlock(std::uint16_t block)
{
    VirtualLockFault fault;
    fault.kind = VirtualLockFaults::Kind::Nak;
    fault.command = CmdUpgradeBlock;
    fault.block = block;
    return fault;
}

VirtualLockFault SilentAfterTheFirstIdentification()
{
    constexpr int Forever = 1000;
    VirtualLockFault fault;
    fault.kind = VirtualLockFaults::Kind::Silence;
    fault.command = CmdIdentify;
    fault.skip = 1;
    fault.count = Forever;
    return fault;
}

std::vector<std::uint8_t> WholeUpgradeCommands()
{
    std::vector<std::uint8_t> commands = {CmdUpgradeStart};
    // One entry per block, so BlockCount() + 3 commands in all; a block sent twice would make the
    // received list longer than this.
    commands.insert(commands.end(), BlockCount(), CmdUpgradeBlock);
    commands.push_back(CmdUpgradeFinish);
    commands.push_back(CmdIdentify);
    return commands;
}

std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> first, const std::vector<std::uint8_t>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

VirtualLockOptions LockAwaitingUpgrade(std::span<const std::uint8_t> image)
{
    VirtualLockOptions options;
    options.state.version = 1;
    options.expectedImage.assign(image.begin(), image.end());
    return options;
}

VirtualLockOptions LockAtVersion(std::uint16_t version)
{
    VirtualLockOptions options = LockAwaitingUpgrade(BuiltInImage());
    options.state.version = version;
    return options;
}
