#include "VersionReport.h"

#include "FirmwareImage.h"
#include "Json.h"
#include "KasetronVersion.h"
#include "Sha256.h"
#include "Texts.h"

namespace {

constexpr const char* ProgramName = "kasetron-cli";
constexpr const char* InvalidImageText = "Obraz firmware jest nieprawidłowy: Zamek nie zostanie zaktualizowany.";

}  // namespace

void PrintVersion(std::span<const std::uint8_t> image, bool json, std::ostream& out)
{
    const std::uint16_t version = ImageVersion(image);
    const std::string digest = Sha256Text(Sha256(image));
    const bool valid = ImageIsValid(image);
    if (json) {
        JsonObject report;
        report.Text("version", KasetronVersion)
            .Text("image_version", VersionText(version))
            .Number("image_firmware", version)
            .Number("image_bytes", static_cast<long>(image.size()))
            .Text("image_sha256", digest)
            .Flag("image_valid", valid);
        out << report.Str() << '\n';
        return;
    }
    out << ProgramName << ' ' << KasetronVersion << '\n'
        << "Obraz firmware: " << VersionText(version) << " (numer wersji " << version << "), " << image.size()
        << " bajtów\n"
        << "SHA-256: " << digest << '\n';
    if (!valid)
        out << InvalidImageText << '\n';
}
