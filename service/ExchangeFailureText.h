#pragma once

// Which request of an action failed on the line, and what the link met at each attempt, in the
// operator's words: the line the command line adds under "Błąd komunikacji z Zamkiem.".

#include <string>

#include "P40Bank.h"

namespace Service {

// "Odczyt konfiguracji (6B), 3 próby: Zamek odmówił (NAK)"; empty for a request that failed
// before any attempt (a payload too long to send).
std::string ExchangeFailureLine(const ExchangeFailure& failure);

}  // namespace Service
