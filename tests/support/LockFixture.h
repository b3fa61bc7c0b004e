#pragma once

// What tests need to put virtual locks behind COM numbers: the KASETRON_PORTS mapping, locks
// started and mapped in one go, and the byte helpers for assertions on the wire.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VirtualLock.h"

// The KASETRON_PORTS value for the given COM numbers (1…32): "::/dev/pts/7" for {3, pty}.
// Numbers in between are empty entries, that is ports that do not exist.
std::string PortsValue(const std::map<int, std::string>& devices);

// Sets KASETRON_PORTS for its lifetime and puts back what was there before; where nothing was,
// an empty table (no port at all), never the machine's own ports.
class PortMapping {
public:
    explicit PortMapping(const std::map<int, std::string>& devices);
    ~PortMapping();
    PortMapping(const PortMapping&) = delete;
    PortMapping& operator=(const PortMapping&) = delete;

private:
    std::string previous_;
};

// Virtual locks, each started on its own pty and all mapped in one KASETRON_PORTS; other
// devices (a path that does not exist, a pty nobody answers on) can share the mapping.
// Throws std::runtime_error when a lock cannot start.
//   LocksOnPorts locks(3, options);                      one lock on COM3
//   LocksOnPorts locks({{3, {}}});                       the same with the default lock
//   LocksOnPorts locks({{3, {}}, {5, older}}, {{1, "/nonexistent"}});
class LocksOnPorts {
public:
    // A list rather than a map: {{3, {}}} would be ambiguous with a map parameter.
    explicit LocksOnPorts(std::initializer_list<std::pair<const int, VirtualLockOptions>> locks,
                          std::map<int, std::string> otherDevices = {});
    // One lock on COM<com>.
    LocksOnPorts(int com, VirtualLockOptions options);

    // The lock on COM<com>; throws std::out_of_range when there is none.
    VirtualLock& At(int com);

private:
    std::map<int, std::unique_ptr<VirtualLock>> locks_;
    std::unique_ptr<PortMapping> mapping_;
};

// A COM number behind a symlink that each new lock re-points to its own pseudo-terminal, as
// a replugged adapter comes back under the same name. A lock plugged in before stays, hung
// up or not.
class ReplugPort {
public:
    explicit ReplugPort(int com);
    ~ReplugPort();
    ReplugPort(const ReplugPort&) = delete;
    ReplugPort& operator=(const ReplugPort&) = delete;

    VirtualLock& Plug(VirtualLockOptions options);

private:
    std::filesystem::path directory_;
    std::filesystem::path link_;
    std::unique_ptr<PortMapping> mapping_;
    std::vector<std::unique_ptr<VirtualLock>> locks_;
};

// "00 05 4D B2 A5"
std::string Hex(std::span<const std::uint8_t> bytes);
// The bytes of a hex text such as "00 05 4D B2 A5"; throws std::invalid_argument on bad text.
std::vector<std::uint8_t> Bytes(std::string_view hex);
// A request frame: length, command, payload, CRC.
std::vector<std::uint8_t> Frame(std::uint8_t command, std::span<const std::uint8_t> payload = {});

// The command byte of every frame the lock received, in order.
std::vector<std::uint8_t> CommandsReceived(const VirtualLock& lock);
// The recorded frames as the bytes that came, for comparison with Frame(…).
std::vector<std::vector<std::uint8_t>> FrameBytes(const std::vector<ReceivedFrame>& frames);
// A lock whose settings are 01 1E 06 0C 02 FF FF FF, card 1 00 01 … 09 and card 2 all 0xAB.
VirtualLockState LockWithSampleRecords();
// The cable pulled when the lock receives `command` (an UpgradeBlock: that block).
VirtualLockFault HangUpAt(std::uint8_t command, std::optional<std::uint16_t> block = {});
// A NAK to UpgradeBlock number `block`.
VirtualLockFault NakAtBlock(std::uint16_t block);
// Silence to every identification after the first: the lock does not come back from an
// upgrade.
VirtualLockFault SilentAfterTheFirstIdentification();
// The commands of a whole upgrade of the built-in image, and the identification after it.
std::vector<std::uint8_t> WholeUpgradeCommands();
// Two command lists one after the other.
std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> first, const std::vector<std::uint8_t>& second);
// A lock at firmware version 1 that checks the upgrade it receives against `image`.
VirtualLockOptions LockAwaitingUpgrade(std::span<const std::uint8_t> image);
// A lock at firmware `version` that checks an upgrade against the built-in image.
VirtualLockOptions LockAtVersion(std::uint16_t version);
