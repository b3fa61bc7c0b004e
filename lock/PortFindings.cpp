/*
 * Turns what a port's open and its identify attempts gave into one PortFinding, and maps verdicts
 * to and from their text names. A failed open is translated straight from its outcome. Replies
 * that did not identify a lock are classified attempt by attempt, from the raw bytes and the
 * request sent, while an accepted answer becomes Lock or Late. The functions keep no state between
 * calls and do no port I/O of their own.
 */
#include "PortFindings.h"

#include <algorithm>
#include <array>
#include <utility>

#include "Crc16.h"
#include "P40Bank.h"

namespace {

using SerialOs::PortAccess;

// Read in both directions, so each verdict and each name stands here once. The size is explicit:
// an entry removed without lowering 13 would leave a blank pair that reads as Missing with an
// empty name.
constexpr std::array<std::pair<Verdict, std::string_view>, 13> VerdictNames = {{
    {Verdict::Missing, "missing"},
    {Verdict::Held, "held"},
    {Verdict::NoPermission, "no_permission"},
    {Verdict::OpenFailed, "open_failed"},
    {Verdict::NotConfigurable, "not_configurable"},
    {Verdict::Silent, "silent"},
    {Verdict::Echo, "echo"},
    {Verdict::Garbage, "garbage"},
    {Verdict::OtherDevice, "other_device"},
    {Verdict::Nak, "nak"},
    {Verdict::Lock, "lock"},
    {Verdict::WrongSpeed, "wrong_speed"},
    {Verdict::Late, "late"},
}};

constexpr std::size_t LengthBytes = 2;
constexpr std::size_t TypeCodeAt = 2;  // an identify reply's type code follows the length

Verdict VerdictOfOpen(PortAccess access)
{
    switch (access) {
    case PortAccess::Held: return Verdict::Held;
    case PortAccess::NoPermission: return Verdict::NoPermission;
    case PortAccess::Failed: return Verdict::OpenFailed;
    case PortAccess::NotConfigurable: return Verdict::NotConfigurable;
    case PortAccess::Missing:
    case PortAccess::Usable: break;
    }
    return Verdict::Missing;
}

// The request came back: alone, or first among what came (a jumper echoes at once).
bool IsEcho(std::span<const std::uint8_t> reply, std::span<const std::uint8_t> request)
{
    // An empty request would match every reply, so it is ruled out first; the size test keeps the
    // comparison inside the reply. With a 5-byte request, 7 bytes that begin with it are an echo,
    // 4 are not.
    return !request.empty() && reply.size() >= request.size() &&
           std::equal(request.begin(), request.end(), reply.begin());
}

// A whole frame of the lock's link: its length says how many bytes came, and its CRC holds.
bool IsValidFrame(std::span<const std::uint8_t> reply)
{
    if (reply.size() < MinReply || reply.size() > MaxReply)
        return false;
    // The length is big-endian and counts the whole frame, itself included: 00 09 fits only a
    // 9-byte reply. The CRC runs over the frame with its own check bytes, which brings an intact
    // one to 0.
    const std::size_t length = static_cast<std::size_t>((reply[0] << 8) | reply[1]);
    return length == reply.size() && Crc16(reply) == 0;
}

PortFinding FindingWithBytes(std::span<const std::uint8_t> reply)
{
    PortFinding finding;
    finding.receivedCount = reply.size();
    // Of a 40-byte reply, 16 bytes are kept while receivedCount stays 40.
    finding.received.assign(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(std::min(reply.size(), KeptReplyBytes)));
    return finding;
}

// What one attempt's bytes say; Silent where nothing came.
PortFinding FindingOfOneReply(std::span<const std::uint8_t> reply, std::span<const std::uint8_t> request)
{
    PortFinding finding = FindingWithBytes(reply);
    if (reply.empty())
        finding.verdict = Verdict::Silent;
    else if (IsEcho(reply, request))
        finding.verdict = Verdict::Echo;
    else if (!IsValidFrame(reply))
        finding.verdict = Verdict::Garbage;
    else if (reply.size() == MinReply && reply[LengthBytes] == Nak)
        finding.verdict = Verdict::Nak;
    else {
        finding.verdict = Verdict::OtherDevice;
        // Low byte first, unlike the length: 34 12 gives 0x1234.
        if (reply.size() == IdentifyReplyBytes)
            finding.typeCode = static_cast<std::uint16_t>(reply[TypeCodeAt] | (reply[TypeCodeAt + 1] << 8));
    }
    return finding;
}

}  // namespace

std::string_view VerdictName(Verdict verdict)
{
    for (const auto& [named, name] : VerdictNames)
        if (named == verdict)
            return name;
    return {};
}

std::optional<Verdict> VerdictNamed(std::string_view name)
{
    for (const auto& [verdict, named] : VerdictNames)
        if (named == name)
            return verdict;
    return std::nullopt;
}

PortFinding FindingOfFailedOpen(int port, const SerialOs::OpenOutcome& outcome)
{
    PortFinding finding;
    finding.port = port;
    finding.device = outcome.device;
    finding.verdict = VerdictOfOpen(outcome.access);
    finding.systemError = outcome.access == PortAccess::Missing ? 0 : outcome.systemError;
    finding.group = outcome.group;
    finding.groupNotInSession = outcome.groupNotInSession;
    return finding;
}

PortFinding FindingOfAnswer(int port, const std::string& device, std::span<const std::uint8_t> reply,
                            std::optional<unsigned> lateMs)
{
    PortFinding finding;
    if (lateMs) {
        finding = FindingWithBytes(reply);
        finding.delayMs = lateMs;
    }
    // Set only now, because the late branch replaces the whole finding.
    finding.port = port;
    finding.device = device;
    finding.verdict = lateMs ? Verdict::Late : Verdict::Lock;
    return finding;
}

// The second attempt speaks where the first was silent; otherwise the first, which met the
// line as the search found it, tells more.
PortFinding FindingOfReplies(int port, const std::string& device, std::span<const std::uint8_t> request,
                             const std::vector<std::vector<std::uint8_t>>& attempts)
{
    // If every attempt is silent, the last one's Silent stands; with no attempts at all, the
    // default verdict Missing does.
    PortFinding finding;
    for (const std::vector<std::uint8_t>& reply : attempts) {
        finding = FindingOfOneReply(reply, request);
        if (finding.verdict != Verdict::Silent)
            break;
    }
    finding.port = port;
    finding.device = device;
    return finding;
}
