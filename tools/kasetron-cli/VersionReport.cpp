#include "VersionReport.h"

#include <string>

#include "FirmwareImage.h"
#include "Json.h"
#include "KasetronVersion.h"
#include "LockAction.h"
#include "Sha256.h"
#include "StandInImage.h"
#include "Texts.h"

namespace {

constexpr const char* ProgramName = "kasetron-cli";
constexpr const char* InvalidImageText = "Obraz firmware jest nieprawidłowy: Zamek nie zostanie zaktualizowany.";
constexpr const char* StandInImageText =
    "To zastępczy obraz firmware, tylko do testów: Zamek z nim nie działa. Program wysyła go tylko przy ";

}  // namespace

void PrintVersion(std::span<const std::uint8_t> image, bool json, std::ostream& out)
{
    const std::uint16_t version = ImageVersion(image);
    const std::string digest = Sha256Text(Sha256(image));
    const bool valid = ImageIsValid(image);
    const bool standIn = IsStandInImage(image);
    // Named as its packages are: "3.2.0+standin".
    const std::string programVersion = std::string(KasetronVersion) + std::string(standIn ? StandInVersionSuffix : "");
    if (json) {
        JsonObject report;
        report.Text("version", programVersion)
            .Text("image_version", VersionText(version))
            .Number("image_firmware", version)
            .Number("image_bytes", static_cast<long>(image.size()))
            .Text("image_sha256", digest)
            .Flag("image_valid", valid)
            .Flag("image_standin", standIn);
        out << report.Str() << '\n';
        return;
    }
    out << ProgramName << ' ' << programVersion << '\n'
        << "Obraz firmware: " << VersionText(version) << " (numer wersji " << version << "), " << image.size()
        << " bajtów\n"
        << "SHA-256: " << digest << '\n';
    if (!valid)
        out << InvalidImageText << '\n';
    if (standIn)
        out << StandInImageText << Service::StandInUpgradeVariable << "=1.\n";
}
