// lock-link-probe: runs lock-link steps over a real COM port through the Win32 serial layer
// and prints one line per step, "<step> <outcome>". The Linux side of the Wine tests starts a
// virtual lock behind the port, runs this program under Wine and compares the lines and the
// frames that reached the lock.
//
//   open:N[:LINE]            RS232::OpenPort(N, 9600, LINE or 0x03, DTR|RTS, 264, 264)
//   select:N                 P40Bank::SelectPort(N)
//   close                    ClosePort()
//   timeouts:MS              SetTimeouts(MS)
//   identify                 Identify()
//   connect:MASK             Connect(MASK)
//   transact:CMD:LEN:REPLY   Transact with LEN zero payload bytes and a REPLY-byte reply
//   command:CMD:LEN          Command with LEN zero payload bytes
//   read                     ReadSettings: the settings record in hex ("00 28 3C 12 01 FF FF FF")
//   write:HEX                WriteSettings with the record's 16 hex digits ("00283C1201FFFFFF")
//   finding:N                the verdict the last Connect gave COM<N> ("late"); "none" without one
//   device:N                 opens COM<N> through the serial layer alone and closes it again
//   outcome:N                how the last open of COM<N> went: the reason, the system's error
//                            number and its words ("not_configurable 6 Invalid handle")
//   state                    port=<Port> open=<handle valid> version=<Version> device=<DeviceWord>
//   listed:N                 what the port listing says of COM<N>: why it is left out and the
//                            adapter's latency timer ("bluetooth -", "no 16"); "absent" when
//                            the listing has no COM<N>
//   scanmask                 the ports a search opens unasked, SerialOs::ScanMask() ("0xffffffef")
//
// Numbers take C notation (0x6b, 255).

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CommErr.h"
#include "HexText.h"
#include "P40Bank.h"
#include "SerialOs.h"
#include "SerialPorts.h"

namespace {

constexpr int UsageError = 2;

std::vector<std::string> Fields(const std::string& step)
{
    std::vector<std::string> fields;
    std::istringstream stream(step);
    std::string field;
    while (std::getline(stream, field, ':'))
        fields.push_back(field);
    return fields;
}

std::optional<unsigned long> Number(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (*end != '\0')
        return std::nullopt;
    return value;
}

// Port numbers stay within COM1…COM32: Wine gives the machine's own serial ports the
// numbers after those, and no probe may ever touch them.
std::optional<int> PortNumber(const std::string& text)
{
    const std::optional<unsigned long> value = Number(text);
    if (!value || *value < static_cast<unsigned long>(FirstPort) || *value > static_cast<unsigned long>(LastPort))
        return std::nullopt;
    return static_cast<int>(*value);
}

std::string Flag(bool value)
{
    return value ? "1" : "0";
}

class Probe {
public:
    // The outcome of one step, or nothing when the step is not understood.
    std::optional<std::string> Run(const std::string& step)
    {
        const std::vector<std::string> fields = Fields(step);
        if (fields.empty())
            return std::nullopt;
        const std::string& verb = fields[0];
        const std::size_t arguments = fields.size() - 1;
        if (verb == "close" && arguments == 0) {
            bank.ClosePort();
            return "done";
        }
        if (verb == "identify" && arguments == 0)
            return Flag(bank.Identify());
        if (verb == "state" && arguments == 0)
            return State();
        if (verb == "listed" && arguments == 1)
            return Listed(fields[1]);
        if (verb == "scanmask" && arguments == 0)
            return HexMask(SerialOs::ScanMask());
        if (verb == "open" && (arguments == 1 || arguments == 2))
            return Open(fields);
        if (verb == "select" && arguments == 1)
            return Select(fields[1]);
        if (verb == "device" && arguments == 1)
            return Device(fields[1]);
        if (verb == "outcome" && arguments == 1)
            return Outcome(fields[1]);
        if (verb == "timeouts" && arguments == 1)
            return Timeouts(fields[1]);
        if (verb == "connect" && arguments == 1)
            return Connect(fields[1]);
        if (verb == "transact" && arguments == 3)
            return Transact(fields[1], fields[2], fields[3]);
        if (verb == "command" && arguments == 2)
            return Command(fields[1], fields[2]);
        if (verb == "read" && arguments == 0)
            return ReadSettings();
        if (verb == "write" && arguments == 1)
            return WriteSettings(fields[1]);
        if (verb == "finding" && arguments == 1)
            return Finding(fields[1]);
        return std::nullopt;
    }

private:
    std::optional<std::string> Open(const std::vector<std::string>& fields)
    {
        const std::optional<int> port = PortNumber(fields[1]);
        const std::optional<unsigned long> line =
            fields.size() > 2 ? Number(fields[2]) : std::optional<unsigned long>(LockLineOptions);
        if (!port || !line || *line > 0xFF)
            return std::nullopt;
        return Flag(bank.OpenPort(*port, LockBaud, static_cast<std::uint8_t>(*line), LockFlowOptions,
                                  LockQueueBytes, LockQueueBytes));
    }

    std::optional<std::string> Select(const std::string& text)
    {
        const std::optional<int> port = PortNumber(text);
        if (!port)
            return std::nullopt;
        return Flag(bank.SelectPort(*port));
    }

    // A second handle on a port this program already holds must be refused: the port is
    // opened without sharing. Once the port is closed the device opens again.
    static std::optional<std::string> Device(const std::string& text)
    {
        const std::optional<int> port = PortNumber(text);
        if (!port)
            return std::nullopt;
        const SerialOs::PortHandle handle = SerialOs::OpenDevice(*port);
        if (handle == SerialOs::InvalidHandle)
            return Flag(false);
        SerialOs::CloseDevice(handle);
        return Flag(true);
    }

    static std::optional<std::string> Outcome(const std::string& text)
    {
        const std::optional<int> port = PortNumber(text);
        if (!port)
            return std::nullopt;
        const SerialOs::OpenOutcome outcome = SerialOs::LastOpen(*port);
        return AccessName(outcome.access) + " " + std::to_string(outcome.systemError) + " " +
               SerialOs::SystemErrorText(outcome.systemError);
    }

    static std::string AccessName(SerialOs::PortAccess access)
    {
        switch (access) {
        case SerialOs::PortAccess::Usable:
            return "usable";
        case SerialOs::PortAccess::Missing:
            return "missing";
        case SerialOs::PortAccess::NoPermission:
            return "no_permission";
        case SerialOs::PortAccess::Held:
            return "held";
        case SerialOs::PortAccess::Failed:
            return "failed";
        case SerialOs::PortAccess::NotConfigurable:
            break;
        }
        return "not_configurable";
    }

    static std::optional<std::string> Listed(const std::string& text)
    {
        const std::optional<unsigned long> port = Number(text);
        if (!port)
            return std::nullopt;
        const SerialOs::PortListing listing = SerialOs::ListPorts();
        const auto listed = std::find_if(listing.ports.begin(), listing.ports.end(),
                                         [&](const SerialOs::ListedPort& each) { return each.port == static_cast<int>(*port); });
        if (listed == listing.ports.end())
            return "absent";
        const std::optional<unsigned> latency = listed->description.latencyTimerMs;
        return LeftOutName(listed->leftOut) + " " + (latency ? std::to_string(*latency) : "-");
    }

    static std::string LeftOutName(SerialOs::LeftOut leftOut)
    {
        switch (leftOut) {
        case SerialOs::LeftOut::No:
            return "no";
        case SerialOs::LeftOut::Console:
            return "console";
        case SerialOs::LeftOut::Placeholder:
            return "placeholder";
        case SerialOs::LeftOut::BeyondRange:
            return "beyond_range";
        case SerialOs::LeftOut::Bluetooth:
            break;
        }
        return "bluetooth";
    }

    static std::string HexMask(std::uint32_t mask)
    {
        std::ostringstream text;
        text << "0x" << std::hex << std::setw(8) << std::setfill('0') << mask;
        return text.str();
    }

    std::optional<std::string> Timeouts(const std::string& text)
    {
        const std::optional<unsigned long> extraMs = Number(text);
        if (!extraMs || *extraMs > 60000)
            return std::nullopt;
        return Flag(bank.SetTimeouts(static_cast<int>(*extraMs)));
    }

    std::optional<std::string> Connect(const std::string& text)
    {
        const std::optional<unsigned long> mask = Number(text);
        if (!mask || *mask > 0xFFFFFFFFUL)
            return std::nullopt;
        return Flag(bank.Connect(static_cast<std::uint32_t>(*mask)));
    }

    std::optional<std::string> Transact(const std::string& commandText, const std::string& lengthText,
                                        const std::string& replyText)
    {
        const std::optional<unsigned long> command = Number(commandText);
        const std::optional<unsigned long> length = Number(lengthText);
        const std::optional<unsigned long> replyLength = Number(replyText);
        if (!command || *command > 0xFF || !length || *length > MaxRequest || !replyLength ||
            *replyLength > MaxReply)
            return std::nullopt;
        const std::vector<std::uint8_t> payload(*length);
        std::vector<std::uint8_t> reply(*replyLength);
        try {
            return std::to_string(bank.Transact(static_cast<std::uint8_t>(*command), payload, reply));
        } catch (const CommErr&) {
            return "CommErr";
        }
    }

    std::optional<std::string> Command(const std::string& commandText, const std::string& lengthText)
    {
        const std::optional<unsigned long> command = Number(commandText);
        const std::optional<unsigned long> length = Number(lengthText);
        if (!command || *command > 0xFF || !length || *length > MaxRequest)
            return std::nullopt;
        const std::vector<std::uint8_t> payload(*length);
        try {
            bank.Command(static_cast<std::uint8_t>(*command), payload);
            return "ok";
        } catch (const CommErr&) {
            return "CommErr";
        }
    }

    std::string ReadSettings()
    {
        LockSettings settings{};
        CardRecord card1{};
        CardRecord card2{};
        try {
            bank.ReadSettings(settings, card1, card2);
        } catch (const CommErr&) {
            return "CommErr";
        }
        return HexBytes(settings);
    }

    std::optional<std::string> WriteSettings(const std::string& text)
    {
        LockSettings settings{};
        if (text.size() != 2 * settings.size())
            return std::nullopt;
        for (std::size_t at = 0; at < settings.size(); ++at) {
            const std::optional<unsigned long> byte = Number("0x" + text.substr(2 * at, 2));
            if (!byte)
                return std::nullopt;
            settings[at] = static_cast<std::uint8_t>(*byte);
        }
        try {
            bank.WriteSettings(settings);
            return "ok";
        } catch (const CommErr&) {
            return "CommErr";
        }
    }

    std::optional<std::string> Finding(const std::string& text) const
    {
        const std::optional<int> port = PortNumber(text);
        if (!port)
            return std::nullopt;
        const auto found = std::find_if(bank.Findings.begin(), bank.Findings.end(),
                                         [&](const PortFinding& finding) { return finding.port == *port; });
        return found == bank.Findings.end() ? "none" : std::string(VerdictName(found->verdict));
    }

    std::string State() const
    {
        std::ostringstream text;
        text << "port=" << static_cast<int>(bank.Port) << " open=" << Flag(bank.Handle != SerialOs::InvalidHandle)
             << " version=" << bank.Version << " device=" << bank.DeviceWord;
        return text.str();
    }

    P40Bank bank;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: lock-link-probe STEP...\n";
        return UsageError;
    }
    Probe probe;
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const std::optional<std::string> outcome = probe.Run(step);
        if (!outcome) {
            std::cerr << "lock-link-probe: cannot run step '" << step << "'\n";
            return UsageError;
        }
        std::cout << step << ' ' << *outcome << std::endl;
    }
    return 0;
}
