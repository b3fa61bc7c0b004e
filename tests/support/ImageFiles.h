#pragma once

// Image files for the tests: the committed stand-in, and the file the build embedded. Their
// paths come from the build as compile definitions.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "P40Bank.h"  // the header's size

inline std::vector<std::uint8_t> ReadImageFile(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> StandInImage()
{
    return ReadImageFile(KASETRON_STANDIN_IMAGE_FILE);
}

// The stand-in with the first byte of its first block changed: laid out as a lock's image and
// with the stand-in's figures, but not the stand-in.
inline std::vector<std::uint8_t> AnotherImage()
{
    std::vector<std::uint8_t> image = StandInImage();
    image.at(UpgradeHeaderBytes) ^= 0xFF;
    return image;
}
