/*
 * Searches serial ports one at a time, refines what each search found and puts the results into
 * Polish lines. For each bit set in the mask, Diagnose searches that port alone, then looks for
 * holders, then for a late reply if the port is still silent, then tries other speeds if the bytes
 * or line errors suggest one. These steps share one P40Bank and rewrite the same PortFinding, and
 * a step closes the port it opened so that the next can open it afresh. DiagnosisLines sends
 * nothing: it formats what was gathered.
 */
#include "Diagnosis.h"

#include <algorithm>
#include <utility>

#include "NoLockReasons.h"
#include "SerialPorts.h"

namespace Service {

namespace {

// A search keeps a finding for every port it tries: here exactly one.
PortFinding SearchOnePort(P40Bank& lock, int port)
{
    // Bit 0 stands for FirstPort, so port FirstPort + 2 gives the mask 4.
    const std::uint32_t onlyThisPort = 1u << (port - FirstPort);
    lock.Connect(onlyThisPort);
    // Closed whether or not a lock answered, as the later steps open the port themselves.
    lock.ClosePort();
    return lock.Findings.front();
}

// Another program with the port open takes the bytes it reads: a reply that never comes, or
// comes in pieces, is its doing rather than the line's.
void NameHoldersOfAnOpenedPort(PortFinding& finding)
{
    // This runs while the verdict is still the search's, so it sets systemName only for a port the
    // search itself found held; the change of verdict below has to set it again.
    NameHolders(finding);
    const bool explainsTheLine = finding.verdict == Verdict::Silent || finding.verdict == Verdict::Garbage;
    // Holders beside another verdict stay listed in the finding but do not change it.
    if (explainsTheLine && !finding.holders.empty()) {
        finding.verdict = Verdict::Held;
        finding.systemName = SerialOs::SystemDeviceName(finding.port);
    }
}

// A silent port may have a lock whose replies come later than the search listens: one
// identify request with a long wait tells. The search listened for LateReplyListenMs after
// its last request; what its requests may still bring comes in the time left of
// DoctorListenMs, and is thrown away before the request.
void TimeLateReply(P40Bank& lock, PortFinding& finding)
{
    if (!lock.SelectPort(finding.port))
        return;
    // DoctorListenMs must stay the larger of the two: the difference is unsigned and would wrap
    // round to a huge wait.
    SerialOs::SleepMs(DoctorListenMs - LateReplyListenMs);
    const std::optional<unsigned> lateMs = lock.LateIdentify(DoctorListenMs);
    lock.ClosePort();
    // The answer replaces the whole finding. No named holders are lost by it, as a silent port
    // that has them became Held before this step. Without an answer the finding stays Silent.
    if (lateMs)
        finding = FindingOfAnswer(finding.port, finding.device, lock.LastIdentifyReply, lateMs);
}

// Line errors count even where the verdict is not Garbage: a silent port with 3 framing errors
// qualifies. Where lineErrors is empty, the verdict alone decides.
bool MayBeAnotherSpeed(const PortFinding& finding)
{
    return finding.verdict == Verdict::Garbage ||
           (finding.lineErrors && (finding.lineErrors->framing != 0 || finding.lineErrors->parity != 0));
}

// The identify request, and nothing else, at each other speed; the first at which a lock
// answers is the lock's.
void TryOtherSpeeds(P40Bank& lock, PortFinding& finding)
{
    for (const int speed : OtherSpeeds) {
        // A port that no longer opens ends the trial with otherSpeedsTried unset, since not every
        // speed was tried.
        if (!lock.OpenPort(finding.port, speed, LockLineOptions, LockFlowOptions, LockQueueBytes, LockQueueBytes))
            return;
        SerialOs::SleepMs(SettleDelayMs);
        const bool answered = lock.Identify();
        // Closed before the answer is looked at, so that both the next speed and the caller start
        // from a closed port.
        lock.ClosePort();
        if (answered) {
            finding.verdict = Verdict::WrongSpeed;
            finding.speed = speed;
            return;
        }
    }
    // Reached only when each speed was opened and none was answered.
    finding.otherSpeedsTried = true;
}

// Vendor "1234", product "abcd" and chip "X" give "Adapter USB 1234:abcd (X)"; a product name, if
// known, follows the chip after a comma.
std::string AdapterName(const SerialOs::AdapterWithoutPort& adapter)
{
    std::string name = "Adapter USB " + adapter.vendorId + ":" + adapter.productId + " (" + adapter.chip;
    if (!adapter.product.empty())
        name += ", " + adapter.product;
    return name + ")";
}

// The text begins with "; " because it continues the NoTty line. A running brltty comes before a
// mere udev rule when both are there; with neither, nothing is added.
std::string BrlttyAdvice(const SerialOs::AdapterWithoutPort& adapter)
{
    if (adapter.brlttyRunning)
        return "; brltty (program dla monitorów brajlowskich) zabiera takie adaptery: sudo apt remove brltty, "
               "potem odłącz i podłącz adapter";
    if (adapter.brlttyRule)
        return "; reguła udev programu brltty pasuje do tego układu: sudo apt remove brltty, potem odłącz i podłącz "
               "adapter";
    return {};
}

// The problem code goes into each line but NoTty's. Other leaves the switch for the general line
// at the end, which sends the reader to the Device Manager.
std::string AdapterLine(const SerialOs::AdapterWithoutPort& adapter)
{
    const std::string name = AdapterName(adapter);
    const std::string code = " (kod " + std::to_string(adapter.problemCode) + ")";
    switch (adapter.problem) {
    case SerialOs::AdapterProblem::NoTty:
        return name + ": podłączony, ale bez portu — żaden sterownik go nie obsługuje" + BrlttyAdvice(adapter);
    case SerialOs::AdapterProblem::DriverRefuses:
        return name + ": sterownik nie uruchamia urządzenia" + code +
               " — typowe dla podróbek układu PL2303: użyj adaptera z oryginalnym układem";
    case SerialOs::AdapterProblem::NoDriver:
        return name + ": brak sterownika" + code + " — zainstaluj sterownik producenta adaptera";
    case SerialOs::AdapterProblem::Disabled:
        return name + ": wyłączony" + code + " — Menedżer urządzeń, Porty (COM i LPT), Włącz urządzenie";
    case SerialOs::AdapterProblem::Other:
        break;
    }
    return name + ": urządzenie zgłasza problem" + code + " — szczegóły pokaże Menedżer urządzeń";
}

// Interferer::None has no advice and gives an empty string.
std::string InterfererLine(const SerialOs::PortHolder& running)
{
    const std::string pid = " (PID " + std::to_string(running.pid) + ")";
    switch (running.interferer) {
    case SerialOs::Interferer::ModemManager:
        return "Działa ModemManager" + pid +
               " — przez kilka sekund po podłączeniu sprawdza nowe porty ttyACM i ttyUSB; odczekaj chwilę albo: "
               "sudo systemctl stop ModemManager";
    case SerialOs::Interferer::Brltty:
        return "Działa brltty" + pid + " — potrafi zabrać adapter USB–RS-232: sudo apt remove brltty";
    case SerialOs::Interferer::Gpsd:
        return "Działa gpsd" + pid + " — otwiera porty szeregowe, które wziął za odbiornik GPS: sudo systemctl stop gpsd";
    case SerialOs::Interferer::None:
        break;
    }
    return {};
}

}  // namespace

// Holders are appended to those already in the finding, so a second call for the same finding
// would list them twice.
void NameHolders(PortFinding& finding)
{
    for (const SerialOs::PortHolder& holder : SerialOs::HoldersOf(finding.device))
        finding.holders.push_back({holder.pid, holder.name});
    if (finding.verdict == Verdict::Held)
        finding.systemName = SerialOs::SystemDeviceName(finding.port);
}

bool Diagnosis::LockFound() const
{
    return std::any_of(ports.begin(), ports.end(), [](const PortFinding& finding) { return finding.verdict == Verdict::Lock; });
}

Diagnosis Diagnose(P40Bank& lock, std::uint32_t portMask, bool namedPorts, DiagnosisObserver& observer)
{
    Diagnosis diagnosis;
    // The mask shifts down as the port number goes up: mask 5 visits FirstPort and FirstPort + 2,
    // then ends as no bits are left. An empty mask visits no port, yet the adapters and
    // interferers are still collected.
    for (int port = FirstPort; portMask != 0; ++port, portMask >>= 1) {
        if ((portMask & 1) == 0)
            continue;
        observer.PortBegins(port);
        PortFinding finding = SearchOnePort(lock, port);
        // The observer has heard PortBegins for this port but gets no PortFound for it.
        if (finding.verdict == Verdict::Missing && !namedPorts)
            continue;
        if (!finding.device.empty())
            NameHoldersOfAnOpenedPort(finding);
        // Holders must be named before this test: a silent port with a holder is Held by now and
        // is spared the long wait.
        if (finding.verdict == Verdict::Silent)
            TimeLateReply(lock, finding);
        if (MayBeAnotherSpeed(finding))
            TryOtherSpeeds(lock, finding);
        observer.PortFound(finding);
        // Moved only after the observer has seen it, as the move may empty the finding.
        diagnosis.ports.push_back(std::move(finding));
    }
    diagnosis.adaptersWithoutPort = SerialOs::AdaptersWithoutPort();
    diagnosis.interferersRunning = SerialOs::InterferersRunning();
    return diagnosis;
}

std::vector<std::string> DiagnosisLines(const Diagnosis& diagnosis)
{
    std::vector<std::string> lines;
    for (const PortFinding& finding : diagnosis.ports)
        lines.push_back(FindingLine(finding));
    for (const SerialOs::AdapterWithoutPort& adapter : diagnosis.adaptersWithoutPort)
        lines.push_back(AdapterLine(adapter));
    for (const SerialOs::PortHolder& running : diagnosis.interferersRunning)
        lines.push_back(InterfererLine(running));
    return lines;
}

}  // namespace Service
