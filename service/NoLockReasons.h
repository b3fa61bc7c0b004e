#pragma once

// Why no lock answered, port by port, in the operator's words: each line names the port, what
// the search found there, and the fix. The window's message and the command line show the
// same lines, the likeliest cause first.

#include <string>
#include <vector>

#include "PortFindings.h"

namespace Service {

// At most this many lines follow "Brak połączenia z Zamkiem.": a message box stays readable.
inline constexpr std::size_t MaxReasonLines = 5;

// "COM3 (/dev/ttyUSB0): wraca to, co wysłano — zworka RX–TX albo wtyk pętli zwrotnej zamiast
// kabla do Zamka".
std::string FindingLine(const PortFinding& finding);

// The findings' lines, likeliest cause first, at most MaxReasonLines; where every port was
// missing, one line that says no port exists.
std::vector<std::string> NoLockReasons(const std::vector<PortFinding>& findings);

// The last line of the message: the page where the causes and fixes are written out at length,
// as this program finds it (HelpPages.h).
std::string TroubleshootingLine();

// The findings worth keeping in the journal: every port but the missing ones, which on Windows
// are all of COM1…COM32 that nothing stands behind.
std::vector<PortFinding> FindingsToKeep(const std::vector<PortFinding>& findings);

}  // namespace Service
