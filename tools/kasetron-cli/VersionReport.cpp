/*
 * Reports the tool's version and the facts about the firmware image it is given, as one JSON
 * object or as plain lines, with the program version in both forms coming from the same call.
 */
#include "VersionReport.h"

#include <string>

#include "FirmwareImage.h"
#include "Json.h"
#include "Sha256.h"
#include "Texts.h"
#include "VersionLines.h"

namespace {

constexpr const char* ProgramName = "kasetron-cli";

}  // namespace

void PrintVersion(std::span<const std::uint8_t> image, bool json, std::ostream& out)
{
    if (json) {
        // Read once and given twice: as display text in image_version and as the bare number in
        // image_firmware.
        const std::uint16_t version = ImageVersion(image);
        JsonObject report;
        report.Text("version", Service::ProgramVersion(image))
            .Text("image_version", VersionText(version))
            .Number("image_firmware", version)
            .Number("image_bytes", static_cast<long>(image.size()))
            .Text("image_sha256", Sha256Text(Sha256(image)))
            .Flag("image_valid", ImageIsValid(image))
            .Flag("image_standin", IsStandInImage(image));
        out << report.Str() << '\n';
        return;
    }
    out << ProgramName << ' ' << Service::ProgramVersion(image) << '\n';
    for (const std::string& line : Service::ImageLines(image))
        out << line << '\n';
}
