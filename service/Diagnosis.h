#pragma once

// The doctor: every port of the mask searched on its own, so that a lock on one port does not
// hide what the others show, then what takes a few seconds more: who holds a port, how late a
// reply comes where none came in time, the identify request at other speeds where the bytes
// make no frame, the adapters without a port and the programs known to take ports. Nothing
// but the identify request is ever sent.

#include <cstdint>
#include <string>
#include <vector>

#include "P40Bank.h"
#include "PortDiagnosis.h"
#include "PortFindings.h"

namespace Service {

// The speeds tried where 9600 gives bytes that make no frame, in the order tried.
inline constexpr int OtherSpeeds[] = {1200, 2400, 4800, 19200, 38400, 57600, 115200};
// How long the doctor waits for a reply to one identify request where the search got none:
// well past what the search listens for. It first lets as long pass after the search's own
// requests, so that no reply of theirs is taken for the answer.
inline constexpr unsigned DoctorListenMs = 1000;

struct Diagnosis {
    std::vector<PortFinding> ports;  // in COM order; missing ones only where asked for by number
    std::vector<SerialOs::AdapterWithoutPort> adaptersWithoutPort;
    std::vector<SerialOs::PortHolder> interferersRunning;

    bool LockFound() const;
};

// The programs that have the port open, as far as the system names them (Linux: by PID and
// name; Windows names none), and for a held port Windows' own name of its device. Costs no
// frame, only a look through the system's process table.
void NameHolders(PortFinding& finding);

// What shows a diagnosis as it runs: a port may take seconds at the other speeds.
class DiagnosisObserver {
public:
    virtual ~DiagnosisObserver() = default;
    virtual void PortBegins(int port) = 0;
    // The port's finding, once it is final; not for a missing port the diagnosis leaves out.
    virtual void PortFound(const PortFinding& finding) = 0;
};

// namedPorts: the mask was given by the operator, so a missing port among it is reported too.
Diagnosis Diagnose(P40Bank& lock, std::uint32_t portMask, bool namedPorts, DiagnosisObserver& observer);

// The doctor's lines: one per port, then one per adapter without a port and per interferer
// running, each with its fix.
std::vector<std::string> DiagnosisLines(const Diagnosis& diagnosis);

}  // namespace Service
