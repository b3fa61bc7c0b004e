#include "Doctor.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "CliRun.h"
#include "Diagnosis.h"
#include "FindingsJson.h"
#include "LineTracer.h"
#include "SerialPorts.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr int OnOneLine = -1;
constexpr bool AsciiOnly = true;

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

std::string DiagnosisJson(const Service::Diagnosis& diagnosis)
{
    Json json;
    json["ports"] = Journal::FindingsJson(diagnosis.ports);
    json["adapters_without_port"] = Json::array();
    for (const SerialOs::AdapterWithoutPort& adapter : diagnosis.adaptersWithoutPort)
        json["adapters_without_port"].push_back(AdapterJson(adapter));
    json["interferers"] = Json::array();
    for (const SerialOs::PortHolder& running : diagnosis.interferersRunning)
        json["interferers"].push_back(InterfererJson(running));
    return json.dump(OnOneLine, ' ', AsciiOnly, Json::error_handler_t::replace);
}

}  // namespace

int RunDoctor(const CliRequest& request, std::ostream& out, std::ostream& err)
{
    P40Bank lock;
    const std::unique_ptr<LineTracer> tracer = TraceLine(lock, request.trace, err);
    const bool namedPorts = request.portMask.has_value();
    const Service::Diagnosis diagnosis = Service::Diagnose(lock, request.portMask.value_or(SerialOs::ScanMask()), namedPorts);
    if (tracer)
        tracer->Flush();
    if (request.json) {
        out << DiagnosisJson(diagnosis) << '\n';
    } else {
        for (const std::string& line : Service::DiagnosisLines(diagnosis))
            out << line << '\n';
        if (diagnosis.ports.empty() && diagnosis.adaptersWithoutPort.empty())
            out << "Nie ma żadnego portu szeregowego ani adaptera USB–RS-232.\n";
    }
    return diagnosis.LockFound() ? ExitOk : ExitNoLock;
}
