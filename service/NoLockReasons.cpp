/*
 * Turns what a port search found into Polish lines for the operator. NoLockReasons drops the
 * findings that explain nothing, sorts the others by ReasonOrder and passes the first few to
 * FindingLine, which puts the port's name before the words VerdictText picks. VerdictText leaves
 * the longer cases to helpers for holders, permissions, system errors and stray bytes. No state is
 * kept between calls. A new verdict needs its words in VerdictText and, unless ExplainsNoLock
 * turns it away, a place in ReasonOrder.
 */
#include "NoLockReasons.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "Diagnosis.h"
#include "HelpPages.h"
#include "HexText.h"
#include "LatencyFix.h"
#include "P40Bank.h"
#include "SerialPorts.h"
#include "Texts.h"

namespace Service {

namespace {

// Likeliest first: a lock that answers late is there for certain; a port another program or
// the system keeps from us most often has the lock behind it; then what answered but not as a
// lock; silence, the commonest and the least telling, last.
constexpr std::array<Verdict, 11> ReasonOrder = {
    Verdict::Late,    Verdict::Held,        Verdict::NoPermission, Verdict::WrongSpeed,      Verdict::Nak,
    Verdict::Echo,    Verdict::OtherDevice, Verdict::Garbage,      Verdict::NotConfigurable, Verdict::OpenFailed,
    Verdict::Silent,
};

constexpr const char* NoPortsText =
    "Żaden ze sprawdzonych portów nie istnieje — podłącz kabel lub adapter USB–RS-232 do komputera";

// The rank is the position in ReasonOrder: Late gives 0, Silent 10. A verdict absent from the
// table gives 11 and would sort last; Missing and Lock are absent, but ExplainsNoLock removes both
// before the sort.
std::size_t RankOf(Verdict verdict)
{
    return static_cast<std::size_t>(std::find(ReasonOrder.begin(), ReasonOrder.end(), verdict) - ReasonOrder.begin());
}

// "to jest katalog, błąd systemu 21": the words, and the number support looks up.
std::string ErrorWithNumber(int systemError)
{
    const std::string words = SerialOs::SystemErrorText(systemError);
    const std::string number = SerialOs::SystemErrorNumberText(systemError);
    // Where both texts are the same, the number is printed once instead of twice.
    return words == number ? number : words + ", " + number;
}

// " (minicom, PID 1234; ModemManager, PID 812)", Windows' name of the device where the system
// names no process, or nothing.
std::string HoldersText(const PortFinding& finding)
{
    // The device name is used only when no process is known; with even one holder the list below
    // is shown instead.
    if (finding.holders.empty() && !finding.systemName.empty())
        return " (urządzenie systemu " + finding.systemName + ")";
    std::string text;
    for (const HolderFinding& holder : finding.holders) {
        // The text is still empty at the first holder, so that one opens the bracket and each
        // later one gets a semicolon.
        text += text.empty() ? " (" : "; ";
        text += (holder.name.empty() ? "program" : holder.name) + ", PID " + std::to_string(holder.pid);
    }
    // An empty text means no holders were listed, so no closing bracket may be added.
    return text.empty() ? text : text + ")";
}

std::string PermissionText(const PortFinding& finding)
{
    // Must come first: both answers below build the group's name into their sentence.
    if (finding.group.empty())
        return "brak uprawnień — żadna grupa nie ma do niego dostępu: poproś administratora o uprawnienia";
    if (finding.groupNotInSession)
        return "brak uprawnień — jesteś już w grupie " + finding.group +
               ", ale ta sesja zaczęła się wcześniej: wyloguj się i zaloguj ponownie";
    return "brak uprawnień — dostęp daje grupa " + finding.group + ": sudo usermod -aG " + finding.group +
           " $USER, potem wyloguj się i zaloguj ponownie";
}

std::string TypeCodeText(std::uint16_t typeCode)
{
    // Six characters and the terminating zero need 7 of the 8 bytes, even for the largest code,
    // 0xFFFF. Short codes are padded: 42 becomes 0x002A.
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "0x%04X", typeCode);
    return text.data();
}

// After the doctor tried every speed, the speed is ruled out.
std::string GarbageText(const PortFinding& finding)
{
    const std::string bytes =
        "przychodzą bajty bez sensu (" + std::to_string(finding.receivedCount) + " B: " + HexBytes(finding.received) + ")";
    // The limits are taken from OtherSpeeds itself, so the sentence stays true when that table
    // changes. Without the trial, the text names speed as a possible cause and points to the
    // command that tests it.
    if (finding.otherSpeedsTried)
        return bytes + " — Zamek nie odpowiada przy żadnej prędkości od " + std::to_string(std::ranges::min(OtherSpeeds)) +
               " do " + std::to_string(std::ranges::max(OtherSpeeds)) +
               " b/s: zakłócenia, zły kabel albo inne urządzenie";
    return bytes + " — inna prędkość łącza, zakłócenia albo zły kabel; kasetron-cli doctor sprawdzi inne prędkości";
}

// What was found, then the fix.
std::string VerdictText(const PortFinding& finding)
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when a verdict is added.
    switch (finding.verdict) {
    case Verdict::Held:
        return "zajęty przez inny program" + HoldersText(finding) +
               " — zamknij ten program i spróbuj ponownie";
    case Verdict::NoPermission:
        return PermissionText(finding);
    case Verdict::OpenFailed:
        return "nie można otworzyć (" + ErrorWithNumber(finding.systemError) +
               ") — odłącz adapter i podłącz go ponownie";
    case Verdict::NotConfigurable:
        return "nie można ustawić parametrów portu (" + ErrorWithNumber(finding.systemError) +
               ") — to nie jest port szeregowy albo jego sterownik nie działa; podłącz Zamek do innego portu";
    case Verdict::Silent:
        return "cisza, nic nie odpowiada — sprawdź kabel, zasilanie Zamka i czy to ten port";
    case Verdict::Echo:
        return "wraca to, co wysłano — zworka RX–TX albo wtyk pętli zwrotnej zamiast kabla do Zamka";
    case Verdict::Garbage:
        return GarbageText(finding);
    case Verdict::OtherDevice:
        // The type code is optional; without one the bracket is left out and the sentence still
        // reads whole.
        return "odpowiada inne urządzenie" +
               (finding.typeCode ? " (typ " + TypeCodeText(*finding.typeCode) + ")" : std::string()) +
               " — to nie jest Zamek R40/Bank; podłącz kabel do Zamka";
    case Verdict::Nak:
        return "Zamek odmówił identyfikacji (NAK) — wyłącz i włącz zasilanie Zamka, potem spróbuj ponownie";
    case Verdict::WrongSpeed:
        // A finding without a speed prints 0 here rather than throwing; the delay of a late answer
        // below is handled the same way.
        return "Zamek odpowiada przy " + std::to_string(finding.speed.value_or(0)) +
               " b/s — to nie jest ustawienie tego Zamka; sprawdź, czy to właściwe urządzenie";
    case Verdict::Late:
        return "Zamek odpowiada, ale za późno: po " + std::to_string(finding.delayMs.value_or(0)) +
               " ms, a program czeka " + std::to_string(IdentifyWaitMs) +
               " ms — adapter USB przetrzymuje odpowiedzi (latency timer); " + LatencyTimerFix(finding.device);
    case Verdict::Lock:
        return "Zamek R40/Bank odpowiada przy " + std::to_string(LockBaud) + " b/s";
    case Verdict::Missing:
        return "brak urządzenia — sprawdź numer portu albo podłącz adapter";
    }
    // Reached only by a value outside the cases above; the line would then end after the port's
    // name and colon.
    return {};
}

// Neither a missing port, of which Windows has up to 32, nor a lock explains a lock not found.
bool ExplainsNoLock(const PortFinding& finding)
{
    return finding.verdict != Verdict::Missing && finding.verdict != Verdict::Lock;
}

}  // namespace

std::string FindingLine(const PortFinding& finding)
{
    return PortWithDevice(finding.port, finding.device) + ": " + VerdictText(finding);
}

std::vector<std::string> NoLockReasons(const std::vector<PortFinding>& findings)
{
    // Pointers into the caller's vector, which outlives this call, so sorting moves no strings or
    // byte buffers.
    std::vector<const PortFinding*> ranked;
    for (const PortFinding& finding : findings)
        if (ExplainsNoLock(finding))
            ranked.push_back(&finding);
    // Stable, so ports with the same verdict stay in the order in which the search gave them.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const PortFinding* a, const PortFinding* b) { return RankOf(a->verdict) < RankOf(b->verdict); });
    std::vector<std::string> lines;
    for (const PortFinding* finding : ranked) {
        // The limit applies after the sort, so what falls away is the least likely: of seven
        // ranked findings, the last two.
        if (lines.size() < MaxReasonLines)
            lines.push_back(FindingLine(*finding));
    }
    // Also true for an empty list, so a search that tried no port gets the same line.
    const bool everyPortMissing = std::all_of(findings.begin(), findings.end(),
                                              [](const PortFinding& finding) { return finding.verdict == Verdict::Missing; });
    // Here nothing was ranked, so this is the only line. If the findings hold a lock and otherwise
    // only missing ports, neither branch adds anything and the result is empty.
    if (everyPortMissing)
        lines.push_back(NoPortsText);
    return lines;
}

std::string TroubleshootingLine()
{
    return "Przyczyny i co z nimi zrobić: " + HelpPageText(HelpPage::Troubleshooting);
}

std::vector<PortFinding> FindingsToKeep(const std::vector<PortFinding>& findings)
{
    // Unlike NoLockReasons, this keeps a port where a lock answered, and neither sorts nor limits
    // the findings.
    std::vector<PortFinding> kept;
    std::copy_if(findings.begin(), findings.end(), std::back_inserter(kept),
                 [](const PortFinding& finding) { return finding.verdict != Verdict::Missing; });
    return kept;
}

}  // namespace Service
