/*
 * Builds one Polish line about a failed request from its name, command code, number of attempts
 * and their causes. The helpers each supply one part, and ExchangeFailureLine joins them.
 */
#include "ExchangeFailureText.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace Service {

namespace {

// Always two digits, so 0x05 gives "05"; the buffer has room for them and the terminating null.
std::string CommandCode(std::uint8_t command)
{
    std::array<char, 4> code{};
    std::snprintf(code.data(), code.size(), "%02X", command);
    return code.data();
}

// The block number is used only for an upgrade block. An unlisted command gets a general name, and
// the code printed after it still tells which it was.
std::string RequestName(const ExchangeFailure& failure)
{
    switch (failure.command) {
    case CmdIdentify: return "Identyfikacja";
    case CmdReadSettings: return "Odczyt konfiguracji";
    case CmdWriteSettings: return "Zapis konfiguracji";
    case CmdEnableCardEnrolment: return "Zezwolenie na wczytanie kart";
    case CmdUpgradeStart: return "Początek aktualizacji firmware";
    case CmdUpgradeBlock: return "Aktualizacja firmware, blok nr " + std::to_string(failure.block);
    case CmdUpgradeFinish: return "Zakończenie aktualizacji firmware";
    default: return "Polecenie";
    }
}

std::string CauseText(AttemptFailure cause)
{
    switch (cause) {
    case AttemptFailure::NoReply: return "brak odpowiedzi";
    case AttemptFailure::Damaged: return "odpowiedź uszkodzona (zła długość albo suma kontrolna)";
    case AttemptFailure::Nak: return "Zamek odmówił (NAK)";
    case AttemptFailure::WrongKind: return "odpowiedź nie na to pytanie (spóźniona odpowiedź na wcześniejsze)";
    case AttemptFailure::PortClosed: return "port zamknięty (kabel albo adapter odłączony)";
    case AttemptFailure::OtherStatus: return "Zamek odpowiedział kodem innym niż potwierdzenie";
    }
    return {};
}

// Polish has "próby" for 2 to 4 and "prób" from 5, which fits counts up to 21. A single attempt is
// not counted in the line.
std::string AttemptsText(std::size_t count)
{
    if (count == 1)
        return "";
    return ", " + std::to_string(count) + (count < 5 ? " próby" : " prób");
}

}  // namespace

std::string ExchangeFailureLine(const ExchangeFailure& failure)
{
    const std::vector<AttemptFailure>& attempts = failure.attempts;
    // Also keeps the calls of front() below valid.
    if (attempts.empty())
        return {};
    std::string line = RequestName(failure) + " (" + CommandCode(failure.command) + ")" + AttemptsText(attempts.size()) + ": ";
    const bool allAlike = std::all_of(attempts.begin(), attempts.end(),
                                      [&](AttemptFailure cause) { return cause == attempts.front(); });
    // A cause shared by all attempts is named once: two refusals give ", 2 próby: Zamek odmówił
    // (NAK)". Mixed causes are listed in the order they happened, parted by "; ".
    if (allAlike)
        return line + CauseText(attempts.front());
    for (std::size_t at = 0; at < attempts.size(); ++at)
        line += (at == 0 ? "" : "; ") + CauseText(attempts[at]);
    return line;
}

}  // namespace Service
