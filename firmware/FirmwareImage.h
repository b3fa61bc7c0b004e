#pragma once

// The firmware image built into the tool, and its layout (all 16-bit words little-endian):
//   0   2  not examined; travels in the header
//   2   2  ImageVersion
//   4   2  BlockCount
//   6   2  must be 0
//   8   8  opaque; travels in the header
//   16  520 × BlockCount   the blocks
//   then 2080               the completion table: 4 pages of 520 bytes, 64 records of 8
// Every function takes the image bytes, the built-in image by default, so tests can check
// broken images.

#include <cstddef>
#include <cstdint>
#include <span>

#include "P40Bank.h"  // the sizes of the header, a block and a completion record

inline constexpr std::size_t CompletionPageBytes = 520;
inline constexpr std::size_t CompletionPages = 4;
inline constexpr std::size_t CompletionTableBytes = CompletionPageBytes * CompletionPages;

std::span<const std::uint8_t> BuiltInImage();

// A header word that the image is too short to hold reads as 0.
std::uint16_t ImageVersion(std::span<const std::uint8_t> image = BuiltInImage());
std::uint16_t BlockCount(std::span<const std::uint8_t> image = BuiltInImage());
// The word at offset 6 is 0 and the size is 520 × BlockCount + 2096.
bool ImageIsValid(std::span<const std::uint8_t> image = BuiltInImage());
// The repository's stand-in image (firmware/standin-image.bin), byte for byte: made up for the
// tests and the virtual lock, it leaves a real lock unusable.
bool IsStandInImage(std::span<const std::uint8_t> image = BuiltInImage());
// Header, Block and CompletionRecordFor need an image for which ImageIsValid holds. They
// never read outside the image: a piece that does not lie inside it, or a block number of
// BlockCount or more, throws std::out_of_range.
std::span<const std::uint8_t, UpgradeHeaderBytes> Header(std::span<const std::uint8_t> image = BuiltInImage());
std::span<const std::uint8_t, UpgradeBlockBytes> Block(std::size_t index, std::span<const std::uint8_t> image = BuiltInImage());
// Only the low byte of the device word counts: page = b >> 6, record = b & 63.
std::span<const std::uint8_t, CompletionRecordBytes> CompletionRecordFor(std::uint16_t deviceWord,
                                                                         std::span<const std::uint8_t> image = BuiltInImage());
