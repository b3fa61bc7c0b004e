// Why no lock answered: the verdict the search gives a port from how its open went and from
// the bytes that came back, and the lines the window and the command line show for them.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "LockFixture.h"
#include "NoLockReasons.h"
#include "PortFindings.h"

namespace {

using SerialOs::PortAccess;

// A reply has the shape of a request: length, data, CRC.
const std::vector<std::uint8_t> IdentifyRequest = Frame(0x4D);
// A lock's identify reply with another type code: sound length and CRC.
std::vector<std::uint8_t> ReplyOfType(std::uint16_t type)
{
    // The type code goes low byte first: 0x1234 becomes data 34 12 41 00 03 00. With two length
    // bytes in front and two CRC bytes behind, the frame is 10 bytes long, the count the
    // AnotherType case expects.
    const std::vector<std::uint8_t> rest = {static_cast<std::uint8_t>(type >> 8), 0x41, 0x00, 0x03, 0x00};
    return Frame(static_cast<std::uint8_t>(type & 0xFF), rest);
}

// Both are five-byte frames with one data byte, so only that byte tells them apart: 0x15 must give
// the verdict Nak, while 0x06 counts as another device.
const std::vector<std::uint8_t> NakReply = Frame(0x15);
const std::vector<std::uint8_t> AckReply = Frame(0x06);

// One row holds what came back to each identify request, in order, with an empty vector for an
// attempt that met silence. The expected count is that of a single attempt and not a sum: two
// echoes of five bytes give 5, and silence followed by a NAK gives 5 as well. A type code is
// expected only where a sound reply carried one.
struct RepliesCase {
    const char* name;
    std::vector<std::vector<std::uint8_t>> attempts;
    Verdict verdict;
    std::size_t receivedCount;
    std::optional<std::uint16_t> typeCode;
};

// GoogleTest prints a parameter through this operator; without it a failing case would be shown as
// a dump of the struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const RepliesCase& c)
{
    return out << c.name;
}

class VerdictOfReplies : public ::testing::TestWithParam<RepliesCase> {};

// Nothing is opened here: the replies are handed straight to FindingOfReplies, which has to carry
// the port number and device through unchanged. Verdicts are compared by name so that a failure
// prints words instead of enum values.
TEST_P(VerdictOfReplies, TellsWhatAnsweredFromTheBytesAlone)
{
    const PortFinding finding = FindingOfReplies(4, "/dev/ttyUSB1", IdentifyRequest, GetParam().attempts);
    EXPECT_EQ(finding.port, 4);
    EXPECT_EQ(finding.device, "/dev/ttyUSB1");
    EXPECT_EQ(VerdictName(finding.verdict), VerdictName(GetParam().verdict));
    EXPECT_EQ(finding.receivedCount, GetParam().receivedCount);
    EXPECT_EQ(finding.typeCode, GetParam().typeCode);
}

// Ten bytes that cannot be a frame: read as a length, the leading F0 0F would claim 61455 bytes.
const std::vector<std::uint8_t> Noise = Bytes("F0 0F F0 FF 00 80 80 78 F8 00");

// Echo needs the whole request at the start of the reply: 00 05 4D B2 A5 with three more bytes is
// still Echo with a count of 8, but its first three bytes alone are Garbage. In AFrameWithABadCrc
// the length 00 0A matches the ten bytes sent, so the length cannot be what rejects it.
INSTANTIATE_TEST_SUITE_P(
    Search, VerdictOfReplies,
    ::testing::Values(
        RepliesCase{"NothingEither", {{}, {}}, Verdict::Silent, 0, std::nullopt},
        RepliesCase{"TheRequestBack", {IdentifyRequest, IdentifyRequest}, Verdict::Echo, 5, std::nullopt},
        // A jumper echoes at once; what a device behind it says may follow.
        RepliesCase{"TheRequestBackThenMore", {Bytes("00 05 4D B2 A5 00 05 15")}, Verdict::Echo, 8, std::nullopt},
        RepliesCase{"HalfTheRequestBack", {Bytes("00 05 4D")}, Verdict::Garbage, 3, std::nullopt},
        RepliesCase{"Noise", {Noise, Noise}, Verdict::Garbage, 10, std::nullopt},
        RepliesCase{"AFrameWithABadCrc", {Bytes("00 0A 12 34 41 00 03 00 00 00")}, Verdict::Garbage, 10, std::nullopt},
        RepliesCase{"AnotherType", {ReplyOfType(0x1234)}, Verdict::OtherDevice, 10, 0x1234},
        RepliesCase{"AShortFrameThatIsNoNak", {AckReply}, Verdict::OtherDevice, 5, std::nullopt},
        RepliesCase{"ANak", {NakReply, NakReply}, Verdict::Nak, 5, std::nullopt},
        // The second attempt speaks where the first met silence (a lock waking up, say).
        RepliesCase{"SilenceThenANak", {{}, NakReply}, Verdict::Nak, 5, std::nullopt},
        RepliesCase{"AnEchoThenSilence", {IdentifyRequest, {}}, Verdict::Echo, 5, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The reply is nine bytes longer than the limit. The count must still report all of them, while
// the stored bytes stop at KeptReplyBytes, so code that reads a finding must not take the size of
// `received` for the amount that arrived.
TEST(VerdictOfReplies, KeepsOnlyTheFirstBytesOfALongReply)
{
    const std::vector<std::uint8_t> many(KeptReplyBytes + 9, 0xAA);
    const PortFinding finding = FindingOfReplies(1, "/dev/ttyS1", IdentifyRequest, {many});
    EXPECT_EQ(finding.receivedCount, many.size());
    EXPECT_EQ(finding.received, std::vector<std::uint8_t>(KeptReplyBytes, 0xAA));
}

struct LineCase {
    const char* name;
    PortFinding finding;
    std::string line;
};

std::ostream& operator<<(std::ostream& out, const LineCase& c)
{
    return out << c.name;
}

// Goes through FindingOfFailedOpen, so these cases check both the step from open result to verdict
// and the wording. The outcome lists the device, the access result, the system error, the group
// that has access, and whether the user is already in that group. Port 7 is why the expected lines
// begin with COM7.
PortFinding OfOpen(SerialOs::OpenOutcome outcome)
{
    return FindingOfFailedOpen(7, outcome);
}

// Works on its own copy and returns it, which lets a table row build its finding in one
// expression. `change` is a plain function pointer, so the lambdas passed here cannot capture
// anything.
PortFinding With(PortFinding finding, void (*change)(PortFinding&))
{
    change(finding);
    return finding;
}

// Sets the verdict directly, for findings that do not come from a failed open or whose extra
// details a row fills in through With. Fields not set here keep their defaults, and the line must
// then leave those details out, as the Echo and Silent rows show.
PortFinding Found(Verdict verdict)
{
    PortFinding finding;
    finding.port = 7;
    finding.device = "/dev/ttyUSB0";
    finding.verdict = verdict;
    return finding;
}

class FindingLineTest : public ::testing::TestWithParam<LineCase> {};

// The whole line is compared, punctuation included, so a change of wording in FindingLine has to
// be made in this table too.
TEST_P(FindingLineTest, NamesThePortWhatItShowedAndTheFix)
{
    EXPECT_EQ(Service::FindingLine(GetParam().finding), GetParam().line);
}

// Each line reads: COM number, device in brackets, what the port showed, a dash, what to do. Held
// shows no error number even when the outcome carries one (5 in HeldOnWindows); its brackets name
// the holding programs or the system's device name, and vanish when neither is known. Failed shows
// the error in words plus its number, or the number alone for 99999, which has no words.
INSTANTIATE_TEST_SUITE_P(
    Search, FindingLineTest,
    ::testing::Values(
        LineCase{"NoPermissionWithAGroup",
                 OfOpen({"/dev/ttyUSB0", PortAccess::NoPermission, EACCES, "dialout", false}),
                 "COM7 (/dev/ttyUSB0): brak uprawnień — dostęp daje grupa dialout: sudo usermod -aG dialout $USER, "
                 "potem wyloguj się i zaloguj ponownie"},
        LineCase{"NoPermissionInTheGroupButNotThisSession",
                 OfOpen({"/dev/ttyUSB0", PortAccess::NoPermission, EACCES, "dialout", true}),
                 "COM7 (/dev/ttyUSB0): brak uprawnień — jesteś już w grupie dialout, ale ta sesja zaczęła się "
                 "wcześniej: wyloguj się i zaloguj ponownie"},
        LineCase{"NoPermissionNoGroup", OfOpen({"/dev/ttyS1", PortAccess::NoPermission, EACCES, "", false}),
                 "COM7 (/dev/ttyS1): brak uprawnień — żadna grupa nie ma do niego dostępu: poproś administratora o "
                 "uprawnienia"},
        LineCase{"HeldOnWindows", OfOpen({"\\\\.\\COM7", PortAccess::Held, 5, "", false}),
                 "COM7 (\\\\.\\COM7): zajęty przez inny program — zamknij ten program i spróbuj ponownie"},
        LineCase{"HeldByNamedPrograms",
                 With(Found(Verdict::Held),
                      [](PortFinding& f) { f.holders = {{1234, "minicom"}, {812, "ModemManager"}}; }),
                 "COM7 (/dev/ttyUSB0): zajęty przez inny program (minicom, PID 1234; ModemManager, PID 812) — zamknij "
                 "ten program i spróbuj ponownie"},
        LineCase{"HeldWithTheSystemsName", With(Found(Verdict::Held), [](PortFinding& f) { f.systemName = "\\Device\\VCP0"; }),
                 "COM7 (/dev/ttyUSB0): zajęty przez inny program (urządzenie systemu \\Device\\VCP0) — zamknij ten "
                 "program i spróbuj ponownie"},
        LineCase{"Failed", OfOpen({"/dev/ttyUSB0", PortAccess::Failed, EIO, "", false}),
                 "COM7 (/dev/ttyUSB0): nie można otworzyć (błąd wejścia/wyjścia, błąd systemu " + std::to_string(EIO) +
                     ") — odłącz adapter i podłącz go ponownie"},
        LineCase{"Echo", Found(Verdict::Echo),
                 "COM7 (/dev/ttyUSB0): wraca to, co wysłano — zworka RX–TX albo wtyk pętli zwrotnej zamiast kabla "
                 "do Zamka"},
        LineCase{"Garbage",
                 With(Found(Verdict::Garbage),
                      [](PortFinding& f) {
                          // Three bytes listed against a count of 10 shows that the number in the
                          // line comes from `receivedCount`, not from the size of `received`.
                          f.received = Bytes("F0 0F F0");
                          f.receivedCount = 10;
                      }),
                 "COM7 (/dev/ttyUSB0): przychodzą bajty bez sensu (10 B: F0 0F F0) — inna prędkość łącza, zakłócenia "
                 "albo zły kabel; kasetron-cli doctor sprawdzi inne prędkości"},
        LineCase{"GarbageAtEverySpeed",
                 With(Found(Verdict::Garbage),
                      [](PortFinding& f) {
                          f.received = Bytes("F0 0F F0");
                          f.receivedCount = 3;
                          // With the other speeds already tried, the line no longer suggests
                          // running doctor and says instead that the lock answers at none of them.
                          f.otherSpeedsTried = true;
                      }),
                 "COM7 (/dev/ttyUSB0): przychodzą bajty bez sensu (3 B: F0 0F F0) — Zamek nie odpowiada przy żadnej "
                 "prędkości od 1200 do 115200 b/s: zakłócenia, zły kabel albo inne urządzenie"},
        LineCase{"SystemErrorWithoutWords", OfOpen({"/dev/ttyUSB0", PortAccess::Failed, 99999, "", false}),
                 "COM7 (/dev/ttyUSB0): nie można otworzyć (błąd systemu 99999) — odłącz adapter i podłącz go ponownie"},
        LineCase{"OtherDeviceWithItsType", With(Found(Verdict::OtherDevice), [](PortFinding& f) { f.typeCode = 0x12AB; }),
                 "COM7 (/dev/ttyUSB0): odpowiada inne urządzenie (typ 0x12AB) — to nie jest Zamek R40/Bank; podłącz "
                 "kabel do Zamka"},
        LineCase{"WrongSpeed", With(Found(Verdict::WrongSpeed), [](PortFinding& f) { f.speed = 19200; }),
                 "COM7 (/dev/ttyUSB0): Zamek odpowiada przy 19200 b/s — to nie jest ustawienie tego Zamka; sprawdź, "
                 "czy to właściwe urządzenie"},
        LineCase{"Late", With(Found(Verdict::Late), [](PortFinding& f) { f.delayMs = 103; }),
                 "COM7 (/dev/ttyUSB0): Zamek odpowiada, ale za późno: po 103 ms, a program czeka 81 ms — adapter USB "
                 "przetrzymuje odpowiedzi (latency timer); sprawdź /sys/bus/usb-serial/devices/ttyUSB0/latency_timer i "
                 "ustaw 1 (jako root: echo 1 > …) albo setserial /dev/ttyUSB0 low_latency"},
        LineCase{"Silent", Found(Verdict::Silent),
                 "COM7 (/dev/ttyUSB0): cisza, nic nie odpowiada — sprawdź kabel, zasilanie Zamka i czy to ten port"}),
    [](const auto& info) { return std::string(info.param.name); });

// ENOENT is dropped to 0 for a missing port, whereas a port that opened but could not be
// configured keeps its ENOTTY.
TEST(FindingOfFailedOpen, AMissingPortKeepsNoErrorAndAnOpenedOneIsNoFailure)
{
    const PortFinding missing = FindingOfFailedOpen(2, {"/dev/ttyUSB9", PortAccess::Missing, ENOENT, "", false});
    EXPECT_EQ(missing.verdict, Verdict::Missing);
    EXPECT_EQ(missing.systemError, 0);
    const PortFinding notConfigurable = FindingOfFailedOpen(2, {"/dev/x", PortAccess::NotConfigurable, ENOTTY, "", false});
    EXPECT_EQ(notConfigurable.verdict, Verdict::NotConfigurable);
    EXPECT_EQ(notConfigurable.systemError, ENOTTY);
}

// Keeps the order given and names each device after its port, so port 3 is on /dev/ttyUSB3.
std::vector<PortFinding> FindingsOn(std::initializer_list<std::pair<int, Verdict>> verdicts)
{
    std::vector<PortFinding> findings;
    for (const auto& [port, verdict] : verdicts) {
        PortFinding finding = Found(verdict);
        finding.port = port;
        finding.device = "/dev/ttyUSB" + std::to_string(port);
        findings.push_back(finding);
    }
    return findings;
}

// Cuts each line at its first space: "COM7 (/dev/ttyUSB7): …" gives "COM7". The order tests can
// then ignore the wording.
std::vector<std::string> PortsNamed(const std::vector<std::string>& lines)
{
    std::vector<std::string> ports;
    for (const std::string& line : lines)
        ports.push_back(line.substr(0, line.find(' ')));
    return ports;
}

// Of the seven findings the missing COM2 is dropped, and the limit of five lines then cuts the
// silent COM1, which ranks last. What remains runs Late, Held, NoPermission, Echo, Garbage.
TEST(NoLockReasons, TheLikeliestCauseComesFirstAndMissingPortsSayNothing)
{
    const auto findings = FindingsOn({{1, Verdict::Silent},
                                      {2, Verdict::Missing},
                                      {3, Verdict::Garbage},
                                      {4, Verdict::Echo},
                                      {5, Verdict::Held},
                                      {6, Verdict::NoPermission},
                                      {7, Verdict::Late}});
    EXPECT_EQ(PortsNamed(Service::NoLockReasons(findings)),
              (std::vector<std::string>{"COM7", "COM5", "COM6", "COM4", "COM3"}));
}

// COM7 moves to the front because Echo outranks Silent; the silent ports fill the four lines left,
// so COM5 and COM6 are cut.
TEST(NoLockReasons, AtMostFiveLinesAndPortsOfOneVerdictInComOrder)
{
    const auto findings = FindingsOn({{1, Verdict::Silent},
                                      {2, Verdict::Silent},
                                      {3, Verdict::Silent},
                                      {4, Verdict::Silent},
                                      {5, Verdict::Silent},
                                      {6, Verdict::Silent},
                                      {7, Verdict::Echo}});
    EXPECT_EQ(PortsNamed(Service::NoLockReasons(findings)),
              (std::vector<std::string>{"COM7", "COM1", "COM2", "COM3", "COM4"}));
}

TEST(NoLockReasons, WhenEveryPortIsMissingOneLineSaysSo)
{
    const std::vector<std::string> expected = {
        "Żaden ze sprawdzonych portów nie istnieje — podłącz kabel lub adapter USB–RS-232 do komputera"};
    EXPECT_EQ(Service::NoLockReasons(FindingsOn({{1, Verdict::Missing}, {2, Verdict::Missing}})), expected);
    // A search that produced no findings at all gets the same line as one where each port was
    // missing.
    EXPECT_EQ(Service::NoLockReasons({}), expected);
}

TEST(NoLockReasons, TheJournalKeepsEveryPortButTheMissingOnes)
{
    // FindingsToKeep returns findings, not text, so they are turned into lines below only to read
    // off their ports. `at` throws if fewer than two were kept, and the size check catches a
    // surplus one.
    const auto kept = Service::FindingsToKeep(FindingsOn({{1, Verdict::Missing}, {3, Verdict::Echo}, {4, Verdict::Silent}}));
    EXPECT_EQ(PortsNamed({Service::FindingLine(kept.at(0)), Service::FindingLine(kept.at(1))}),
              (std::vector<std::string>{"COM3", "COM4"}));
    EXPECT_EQ(kept.size(), 2u);
}

}  // namespace
