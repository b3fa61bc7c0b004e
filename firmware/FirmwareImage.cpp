/*
 * Cuts a firmware image into the pieces an upgrade sends, as fixed-size views into the caller's
 * bytes. The completion table starts right after the last block, so its place follows from the
 * block count in the header, and both the size check and the record lookup rest on it. Nothing is
 * copied, so the image must outlive the views.
 */
#include "FirmwareImage.h"

#include <stdexcept>

#include "Sha256.h"
#include "StandInImage.h"

namespace {

constexpr std::size_t ImageVersionOffset = 2;
constexpr std::size_t BlockCountOffset = 4;
constexpr std::size_t ReservedWordOffset = 6;
constexpr std::size_t RecordsPerPage = 64;

// A header word that the image is too short to hold reads as 0.
std::uint16_t WordAt(std::span<const std::uint8_t> image, std::size_t offset)
{
    if (image.size() < offset + 2) {
        return 0;
    }
    return static_cast<std::uint16_t>(image[offset] | (image[offset + 1] << 8));
}

std::size_t CompletionTableOffset(std::span<const std::uint8_t> image)
{
    return UpgradeHeaderBytes + UpgradeBlockBytes * BlockCount(image);
}

// The piece of the image at [offset, offset + Size). The callers promise a valid image, but an
// image from elsewhere must never be read past its end, so a piece that does not fit throws.
template <std::size_t Size>
std::span<const std::uint8_t, Size> PieceAt(std::span<const std::uint8_t> image, std::size_t offset)
{
    // Testing the offset first keeps the subtraction from wrapping around when the offset lies
    // past the end.
    if (offset > image.size() || image.size() - offset < Size) {
        throw std::out_of_range("firmware image too short for the requested piece");
    }
    return image.subspan(offset).first<Size>();
}

}  // namespace

std::uint16_t ImageVersion(std::span<const std::uint8_t> image)
{
    return WordAt(image, ImageVersionOffset);
}

std::uint16_t BlockCount(std::span<const std::uint8_t> image)
{
    return WordAt(image, BlockCountOffset);
}

bool ImageIsValid(std::span<const std::uint8_t> image)
{
    // With 2 blocks the table starts at 16 + 1040 = 1056, so the image must have exactly 3136
    // bytes; surplus bytes fail like missing ones.
    return image.size() >= UpgradeHeaderBytes && WordAt(image, ReservedWordOffset) == 0 &&
           image.size() == CompletionTableOffset(image) + CompletionTableBytes;
}

bool IsStandInImage(std::span<const std::uint8_t> image)
{
    return Sha256Text(Sha256(image)) == StandInImageSha256;
}

std::span<const std::uint8_t, UpgradeHeaderBytes> Header(std::span<const std::uint8_t> image)
{
    return PieceAt<UpgradeHeaderBytes>(image, 0);
}

std::span<const std::uint8_t, UpgradeBlockBytes> Block(std::size_t index, std::span<const std::uint8_t> image)
{
    // PieceAt alone would let an index just past the last block through, since the completion
    // table is long enough to be cut into blocks.
    if (index >= BlockCount(image)) {
        throw std::out_of_range("firmware block number beyond the image's block count");
    }
    return PieceAt<UpgradeBlockBytes>(image, UpgradeHeaderBytes + UpgradeBlockBytes * index);
}

std::span<const std::uint8_t, CompletionRecordBytes> CompletionRecordFor(std::uint16_t deviceWord,
                                                                         std::span<const std::uint8_t> image)
{
    // The word 0x1285 has the low byte 133: page 2, record 5, so 1040 + 40 = 1080 bytes into the
    // table.
    const std::size_t lowByte = deviceWord & 0xFFu;
    const std::size_t page = lowByte / RecordsPerPage;
    const std::size_t record = lowByte % RecordsPerPage;
    return PieceAt<CompletionRecordBytes>(
        image, CompletionTableOffset(image) + CompletionPageBytes * page + CompletionRecordBytes * record);
}
