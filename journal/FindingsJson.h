#pragma once

// A search's findings, port by port, as the journal keeps them and `doctor --json` prints
// them: {"port": "COM3", "device": "/dev/ttyUSB0", "verdict": "echo", "bytes": "00 05 4D …",
// …}, each piece of evidence under its own key and only where there is some.

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "PortFindings.h"

namespace Journal {

nlohmann::ordered_json FindingsJson(const std::vector<PortFinding>& findings);
// Nothing when the value is not an array of findings as FindingsJson writes them; keys it
// does not know are passed over.
std::optional<std::vector<PortFinding>> FindingsFromJson(const nlohmann::json& json);

}  // namespace Journal
