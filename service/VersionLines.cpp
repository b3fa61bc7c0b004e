/*
 * Builds the version and firmware lines from the image passed in, so they describe those very
 * bytes. The SHA-256 covers the whole image, and the warnings follow the two facts lines.
 */
#include "VersionLines.h"

#include "FirmwareImage.h"
#include "KasetronVersion.h"
#include "LockAction.h"
#include "Sha256.h"
#include "StandInImage.h"
#include "Texts.h"

namespace Service {

namespace {

constexpr const char* InvalidImageText = "Obraz firmware jest nieprawidłowy: Zamek nie zostanie zaktualizowany.";
constexpr const char* StandInImageText =
    "To zastępczy obraz firmware, tylko do testów: Zamek z nim nie działa. Program wysyła go tylko przy ";

}  // namespace

std::string ProgramVersion(std::span<const std::uint8_t> image)
{
    return std::string(KasetronVersion) + std::string(IsStandInImage(image) ? StandInVersionSuffix : "");
}

std::vector<std::string> ImageLines(std::span<const std::uint8_t> image)
{
    const std::uint16_t version = ImageVersion(image);
    std::vector<std::string> lines = {
        "Obraz firmware: " + VersionText(version) + " (numer wersji " + std::to_string(version) + "), " +
            std::to_string(image.size()) + " bajtów",
        "SHA-256: " + Sha256Text(Sha256(image)),
    };
    // The two checks are independent: an image can get both warnings, one or none.
    if (!ImageIsValid(image))
        lines.push_back(InvalidImageText);
    // The variable's name comes from the constant in LockAction.h, so the advice cannot drift from
    // it.
    if (IsStandInImage(image))
        lines.push_back(StandInImageText + std::string(StandInUpgradeVariable) + "=1.");
    return lines;
}

}  // namespace Service
