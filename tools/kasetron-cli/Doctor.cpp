/*
 * Diagnoses the serial ports once and prints the outcome as text lines or as one JSON object.
 * RunDoctor takes the findings from Diagnosed, which keeps the lock object, the tracer and the
 * progress display alive around Service::Diagnose, then adds the ports outside the search range
 * from a separate listing. Progress and trace go to `err` and results to `out`, so a script can
 * parse `out` alone.
 */
#include "Doctor.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CliRun.h"
#include "Diagnosis.h"
#include "FindingsJson.h"
#include "LineTracer.h"
#include "NoLockReasons.h"
#include "PortReport.h"
#include "SerialPorts.h"
#include "Texts.h"
#include "Utf8Tail.h"

namespace {

using Json = nlohmann::ordered_json;

// As the indent argument of nlohmann's dump, -1 means compact output without line breaks.
constexpr int OnOneLine = -1;
constexpr bool AsciiOnly = true;

// With no default label, a compiler can warn about an enumerator that has no case here; a value
// that matches none still gives "other".
const char* AdapterProblemName(SerialOs::AdapterProblem problem)
{
    switch (problem) {
    case SerialOs::AdapterProblem::NoTty: return "no_tty";
    case SerialOs::AdapterProblem::DriverRefuses: return "driver_refuses";
    case SerialOs::AdapterProblem::NoDriver: return "no_driver";
    case SerialOs::AdapterProblem::Disabled: return "disabled";
    case SerialOs::AdapterProblem::Other: break;
    }
    return "other";
}

// None gives an empty string, so an entry without a known interferer would carry an empty "name"
// in the JSON.
const char* InterfererName(SerialOs::Interferer interferer)
{
    switch (interferer) {
    case SerialOs::Interferer::ModemManager: return "ModemManager";
    case SerialOs::Interferer::Brltty: return "brltty";
    case SerialOs::Interferer::Gpsd: return "gpsd";
    case SerialOs::Interferer::None: break;
    }
    return "";
}

Json AdapterJson(const SerialOs::AdapterWithoutPort& adapter)
{
    Json json;
    json["vendor_id"] = adapter.vendorId;
    json["product_id"] = adapter.productId;
    json["chip"] = adapter.chip;
    json["manufacturer"] = adapter.manufacturer;
    json["product"] = adapter.product;
    json["location"] = adapter.location;
    json["problem"] = AdapterProblemName(adapter.problem);
    // Zero means there is no code to report: the key is then absent, not 0, and a reader must
    // allow for that.
    if (adapter.problemCode != 0)
        json["problem_code"] = adapter.problemCode;
    json["brltty_running"] = adapter.brlttyRunning;
    json["brltty_rule"] = adapter.brlttyRule;
    return json;
}

Json InterfererJson(const SerialOs::PortHolder& running)
{
    Json json;
    json["name"] = InterfererName(running.interferer);
    json["pid"] = running.pid;
    return json;
}

Json BeyondRangeJson(const SerialOs::ListedPort& listed)
{
    Json json;
    json["port"] = PortName(listed.port);
    json["device"] = listed.device;
    return json;
}

// Keys come out in the order they are assigned here, because ordered_json keeps insertion order.
std::string DiagnosisJson(const Service::Diagnosis& diagnosis, const std::vector<SerialOs::ListedPort>& beyondRange)
{
    Json json;
    json["ports"] = Journal::FindingsJson(diagnosis.ports);
    // Made an array before the loop, as are the two below: with nothing to push, the value would
    // otherwise stay null, and a reader expects [].
    json["ports_beyond_com32"] = Json::array();
    for (const SerialOs::ListedPort& listed : beyondRange)
        json["ports_beyond_com32"].push_back(BeyondRangeJson(listed));
    json["adapters_without_port"] = Json::array();
    for (const SerialOs::AdapterWithoutPort& adapter : diagnosis.adaptersWithoutPort)
        json["adapters_without_port"].push_back(AdapterJson(adapter));
    json["interferers"] = Json::array();
    for (const SerialOs::PortHolder& running : diagnosis.interferersRunning)
        json["interferers"].push_back(InterfererJson(running));
    // With the default error handler dump throws on bytes that are not UTF-8; replace writes
    // U+FFFD for them instead.
    return json.dump(OnOneLine, ' ', AsciiOnly, Json::error_handler_t::replace);
}

// Each port as the doctor gets to it: a port can take seconds at the other speeds, and 32 of
// them minutes. On a terminal one line redrawn in place, gone before the results; elsewhere
// (a log, a pipe) each port's verdict as it comes.
class DoctorProgress : public Service::DiagnosisObserver {
public:
    // The total is the number of bits set in the mask: 0b1011 gives 3, so the lines count up to "3
    // z 3".
    DoctorProgress(std::ostream& err, bool redrawnLine, std::uint32_t portMask)
        : err(err), redrawnLine(redrawnLine), portCount(std::popcount(portMask))
    {
    }
    // Overwrites the line with spaces and returns the cursor to column one. Nothing is written
    // when no progress line was shown, so a log or a pipe gets no stray carriage returns.
    ~DoctorProgress() override
    {
        if (shownChars > 0)
            err << '\r' << std::string(shownChars, ' ') << '\r' << std::flush;
    }
    DoctorProgress(const DoctorProgress&) = delete;
    DoctorProgress& operator=(const DoctorProgress&) = delete;

    void PortBegins(int port) override
    {
        ++portsBegun;
        if (!redrawnLine)
            return;
        const std::string text = "Sprawdzam " + PortName(port) + " (" + std::to_string(portsBegun) + " z " +
                                 std::to_string(portCount) + ")…";
        // Counted in characters, not bytes: "…" takes three bytes in UTF-8 but one place on the
        // screen, and a byte count would pad too far.
        const std::size_t chars = CharacterCount(text);
        // Spaces cover what a longer earlier line left behind: after 30 characters, a text of 28
        // is followed by 2 spaces, and shownChars stays 30.
        err << '\r' << text << std::string(shownChars > chars ? shownChars - chars : 0, ' ') << std::flush;
        shownChars = std::max(shownChars, chars);
    }

    // On a redrawn line the verdict is left out, since the results on `out` will give it.
    void PortFound(const PortFinding& finding) override
    {
        if (!redrawnLine)
            err << Service::FindingLine(finding) << '\n' << std::flush;
    }

private:
    std::ostream& err;
    const bool redrawnLine;
    const int portCount;
    int portsBegun = 0;
    std::size_t shownChars = 0;  // the widest progress line written, cleared at the end
};

// The tracer is declared after the lock, so it is destroyed first.
Service::Diagnosis Diagnosed(const CliRequest& request, std::ostream& err)
{
    P40Bank lock;
    const std::unique_ptr<LineTracer> tracer = TraceLine(lock, request.trace, err);
    // Without ports named in the request the scan's own mask applies; has_value() below tells
    // Diagnose which of the two it was given.
    const std::uint32_t portMask = request.portMask.value_or(SerialOs::ScanMask());
    Service::Diagnosis diagnosis;
    {
        // The trace's lines would break into a line redrawn in place: beside them, each
        // verdict is a line of its own.
        DoctorProgress progress(err, request.progressBar && !request.trace, portMask);
        // The block ends right after this call, so the progress line is erased before anything
        // else is written.
        diagnosis = Service::Diagnose(lock, portMask, request.portMask.has_value(), progress);
    }
    if (tracer)
        tracer->Flush();
    return diagnosis;
}

}  // namespace

int RunDoctor(const CliRequest& request, std::ostream& out, std::ostream& err)
{
    const Service::Diagnosis diagnosis = Diagnosed(request, err);
    // No search reaches them, but the lock may be behind one.
    const SerialOs::PortListing listing = SerialOs::ListPorts();
    const std::vector<SerialOs::ListedPort> beyondRange = PortsBeyondRange(listing);
    if (request.json) {
        out << DiagnosisJson(diagnosis, beyondRange) << '\n';
    } else {
        for (const std::string& line : Service::DiagnosisLines(diagnosis))
            out << line << '\n';
        out << PortsBeyondRangeText(listing);
        // Printed only when all three lists are empty, or it would contradict a line above it.
        // Running interferers do not count, as they are not ports or adapters.
        if (diagnosis.ports.empty() && diagnosis.adaptersWithoutPort.empty() && beyondRange.empty())
            out << "Nie ma żadnego portu szeregowego ani adaptera USB–RS-232.\n";
    }
    // Ports beyond the range were only listed, so they cannot change the exit code.
    return diagnosis.LockFound() ? ExitOk : ExitNoLock;
}
