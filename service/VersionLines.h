#pragma once

// Which program this is and which firmware it carries, as `kasetron-cli --version` prints it
// and the window's "O programie…" shows it: support tells copies apart by these lines.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Service {

// The tool's version, named as its packages are: "3.2.0", "3.2.0+standin" with the stand-in.
std::string ProgramVersion(std::span<const std::uint8_t> image);

// "Obraz firmware: 3.2 (numer wersji 2), 9376 bajtów", "SHA-256: …", and a line that says an
// invalid image or the stand-in is one.
std::vector<std::string> ImageLines(std::span<const std::uint8_t> image);

}  // namespace Service
