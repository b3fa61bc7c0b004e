/*
 * Pins down the layout of a firmware image: a 16-byte header, blocks of 520 bytes, and a four-page
 * table of 8-byte completion records. The tests take a fresh copy from StandInImage(), change a
 * word or the length, and compare what the functions of FirmwareImage.h report. Pieces are
 * compared by address as well as by contents, which shows that they are views into the image
 * passed in and not copies. Where the image argument is left out, the built-in image is meant.
 */
#include "FirmwareImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ImageFiles.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// 16 header bytes, 14 blocks of 520 and 4 table pages of 520: 16 + 7280 + 2080 = 9376.
constexpr std::size_t StandInSize = 9376;
// The table begins right behind the last block, at 16 + 7280 = 7296. This holds only for 14
// blocks; with another block count the table lies elsewhere.
constexpr std::size_t StandInTableOffset = 16 + 520 * 14;

// Writes the low byte first, as the image stores its words: 0x010E becomes 0E 01. The caller keeps
// offset + 1 inside the image, since the indexing is not checked.
void SetWord(Bytes& image, std::size_t offset, std::uint16_t value)
{
    image[offset] = static_cast<std::uint8_t>(value & 0xFF);
    image[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Also serves to lengthen: resize fills up with zero bytes, so StandInSize + 1 gives the whole
// image with one zero behind it.
Bytes Truncated(std::size_t size)
{
    Bytes image = StandInImage();
    image.resize(size);
    return image;
}

std::string Text(std::span<const std::uint8_t> bytes)
{
    return {bytes.begin(), bytes.end()};
}

TEST(StandInImage, HasTheShippedFigures)
{
    const Bytes image = StandInImage();
    ASSERT_EQ(image.size(), StandInSize);
    EXPECT_EQ(image[0], 0x08);
    EXPECT_EQ(image[1], 0xE8);
    EXPECT_EQ(ImageVersion(image), 2);
    EXPECT_EQ(BlockCount(image), 14);
    // Both bytes at 6 and 7 have to be zero in a valid image; the WordAt6 cases below set one of
    // them at a time.
    EXPECT_EQ(image[6], 0);
    EXPECT_EQ(image[7], 0);
    EXPECT_TRUE(ImageIsValid(image));
}

// The stand-in is told by all of its bytes: not by its figures, which a real image shares.
TEST(StandInImage, IsToldByItsBytesAlone)
{
    const Bytes standIn = StandInImage();
    EXPECT_TRUE(IsStandInImage(standIn));
    EXPECT_FALSE(IsStandInImage(AnotherImage()));
    EXPECT_FALSE(IsStandInImage(Bytes(standIn.begin(), standIn.end() - 1)));
    EXPECT_FALSE(IsStandInImage({}));
    // The build carries the stand-in exactly when the configured file is it.
    EXPECT_EQ(IsStandInImage(), ReadImageFile(KASETRON_EMBEDDED_IMAGE_FILE) == standIn);
}

TEST(BuiltInImage, IsTheConfiguredFileByteForByte)
{
    const Bytes file = ReadImageFile(KASETRON_EMBEDDED_IMAGE_FILE);
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(std::ranges::equal(BuiltInImage(), file));
}

TEST(BuiltInImage, IsValidAndTheDefaultOfEveryFunction)
{
    EXPECT_TRUE(ImageIsValid());
    // Equal addresses, not only equal bytes: a call without an image argument must look into the
    // built-in image itself.
    EXPECT_EQ(Header().data(), BuiltInImage().data());
    EXPECT_EQ(Block(1).data(), BuiltInImage().data() + 16 + 520);
    // 0x0041 is 64 + 1, so page 1, record 1: one page of 520 and one record of 8 into the table.
    // BlockCount() stands here instead of 14 because the configured image may have another count.
    EXPECT_EQ(CompletionRecordFor(0x0041).data(), BuiltInImage().data() + 16 + 520 * BlockCount() + 520 + 8);
}

struct ImageCase {
    const char* name;
    // A recipe instead of the bytes: the image is built when the test body calls make, not when
    // the cases are registered.
    std::function<Bytes()> make;
    std::uint16_t version;
    std::uint16_t blockCount;
    bool valid;
};

// GoogleTest prints the parameter through this in its messages; without it the struct would appear
// as raw bytes.
std::ostream& operator<<(std::ostream& out, const ImageCase& c)
{
    return out << c.name;
}

Bytes WithWord(std::size_t offset, std::uint16_t value)
{
    Bytes image = StandInImage();
    SetWord(image, offset, value);
    return image;
}

// Count and size are set separately, so that they can agree or contradict each other. The cut
// takes bytes from the end, so the contents no longer line up with the new layout; these cases
// look only at the header words and the size.
Bytes WithBlockCount(std::uint16_t blockCount, std::size_t size)
{
    Bytes image = WithWord(4, blockCount);
    image.resize(size);
    return image;
}

class ImageChecks : public testing::TestWithParam<ImageCase> {};

TEST_P(ImageChecks, ReadHeaderWordsAndCheckLayout)
{
    const Bytes image = GetParam().make();
    EXPECT_EQ(ImageVersion(image), GetParam().version);
    EXPECT_EQ(BlockCount(image), GetParam().blockCount);
    EXPECT_EQ(ImageIsValid(image), GetParam().valid);
}

// A size is right only for its own block count: 13 blocks need 16 + 6760 + 2080 = 8856 bytes,
// which is StandInSize - 520, and 0 blocks need 16 + 2080 = 2096. The count uses both its bytes,
// so 0E 01 gives 270. A word that is not wholly inside the image reads as 0: with 5 bytes the
// count's low byte, 14, is still there, yet the count is 0, while the version in bytes 2 and 3 is
// still 2. Another version leaves the image valid.
INSTANTIATE_TEST_SUITE_P(
    BrokenCopies, ImageChecks,
    testing::Values(
        ImageCase{"Intact", [] { return StandInImage(); }, 2, 14, true},
        ImageCase{"WordAt6LowByteSet", [] { return WithWord(6, 0x0001); }, 2, 14, false},
        ImageCase{"WordAt6HighByteSet", [] { return WithWord(6, 0x0100); }, 2, 14, false},
        ImageCase{"OneByteShort", [] { return Truncated(StandInSize - 1); }, 2, 14, false},
        ImageCase{"OneByteLong", [] { return Truncated(StandInSize + 1); }, 2, 14, false},
        ImageCase{"BlockCount13AtFullSize", [] { return WithBlockCount(13, StandInSize); }, 2, 13, false},
        ImageCase{"BlockCount13OneBlockShorter", [] { return WithBlockCount(13, StandInSize - 520); }, 2, 13, true},
        ImageCase{"BlockCountHighByte", [] { return WithWord(4, 0x010E); }, 2, 270, false},
        ImageCase{"BlockCount0AtFullSize", [] { return WithBlockCount(0, StandInSize); }, 2, 0, false},
        ImageCase{"BlockCount0HeaderAndTableOnly", [] { return WithBlockCount(0, 2096); }, 2, 0, true},
        ImageCase{"VersionLittleEndian", [] { return WithWord(2, 0x0102); }, 0x0102, 14, true},
        ImageCase{"ShorterThanHeader", [] { return Truncated(15); }, 2, 14, false},
        ImageCase{"WordAt6Missing", [] { return Truncated(7); }, 2, 14, false},
        ImageCase{"BlockCountCutInHalf", [] { return Truncated(5); }, 2, 0, false},
        ImageCase{"VersionCutInHalf", [] { return Truncated(3); }, 0, 0, false},
        ImageCase{"Empty", [] { return Bytes{}; }, 0, 0, false}),
    [](const testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

TEST(ImagePieces, HeaderIsTheFirst16Bytes)
{
    const Bytes image = StandInImage();
    const auto header = Header(image);
    EXPECT_EQ(header.data(), image.data());
    EXPECT_EQ(Text(header.subspan(8)), "STAND-IN");
}

TEST(ImagePieces, EveryBlockIsItsOwn520Bytes)
{
    const Bytes image = StandInImage();
    std::set<std::string> distinct;
    for (std::size_t i = 0; i < 14; ++i) {
        const auto block = Block(i, image);
        // Block 2, for example, starts at 16 + 1040 = 1056.
        EXPECT_EQ(block.data() - image.data(), static_cast<std::ptrdiff_t>(16 + 520 * i)) << "block " << i;
        EXPECT_EQ(Text(block.first(7)), "BLOCK" + std::string(i < 10 ? "0" : "") + std::to_string(i));
        distinct.insert(Text(block));
    }
    EXPECT_EQ(distinct.size(), 14u);
    EXPECT_EQ(Block(13, image).data() + 520, image.data() + StandInTableOffset);
}

// The record a device word must choose, written out by hand: page is bits 6 and 7 of the low byte,
// record is bits 0 to 5.
struct RecordCase {
    std::uint16_t deviceWord;
    std::uint8_t page;
    std::uint8_t record;
};

std::ostream& operator<<(std::ostream& out, const RecordCase& c)
{
    return out << "device word 0x" << std::hex << c.deviceWord;
}

class CompletionRecords : public testing::TestWithParam<RecordCase> {};

// The stand-in's records carry "R", their page and their number, so the choice is checked
// against the table's contents, not against the formula that picks it.
TEST_P(CompletionRecords, OnlyTheLowByteOfTheDeviceWordChoosesTheRecord)
{
    const Bytes image = StandInImage();
    const auto record = CompletionRecordFor(GetParam().deviceWord, image);
    EXPECT_EQ(record[0], 'R');
    EXPECT_EQ(record[1], GetParam().page);
    EXPECT_EQ(record[2], GetParam().record);
    // 0x12FF has the low byte 0xFF, so page 3, record 63: 7296 + 1560 + 504 = 9360. The step
    // between pages is 520 and not 64 * 8 = 512, because 8 bytes follow the records of each page.
    const std::size_t offset = StandInTableOffset + 520 * GetParam().page + 8 * GetParam().record;
    EXPECT_EQ(record.data() - image.data(), static_cast<std::ptrdiff_t>(offset));
}

INSTANTIATE_TEST_SUITE_P(DeviceWords, CompletionRecords,
                         testing::Values(RecordCase{0x0000, 0, 0}, RecordCase{0x0001, 0, 1},
                                         RecordCase{0x003F, 0, 63}, RecordCase{0x0040, 1, 0},
                                         RecordCase{0x0041, 1, 1}, RecordCase{0x00C0, 3, 0},
                                         RecordCase{0x00FF, 3, 63}, RecordCase{0x12FF, 3, 63},
                                         RecordCase{0xFF00, 0, 0}, RecordCase{0xFFFF, 3, 63}));

TEST(CompletionRecords, LastRecordSitsWhereTheShippedImageHasIt)
{
    const Bytes image = StandInImage();
    EXPECT_EQ(CompletionRecordFor(0x00FF, image).data(), image.data() + 16 + 7280 + 1560 + 504);
}

TEST(CompletionRecords, AllTwoHundredFiftySixDiffer)
{
    const Bytes image = StandInImage();
    std::set<std::string> distinct;
    for (unsigned word = 0; word < 256; ++word) {
        const auto record = CompletionRecordFor(static_cast<std::uint16_t>(word), image);
        distinct.insert(Text(record));
    }
    EXPECT_EQ(distinct.size(), 256u);
}

struct OutOfBoundsCase {
    const char* name;
    std::size_t imageSize;
    std::function<void(std::span<const std::uint8_t>)> read;
    bool throws;
};

std::ostream& operator<<(std::ostream& out, const OutOfBoundsCase& c)
{
    return out << c.name;
}

class PiecesOutsideTheImage : public testing::TestWithParam<OutOfBoundsCase> {};

// A piece that does not lie inside the image throws instead of being read; with the sanitizer
// build a read past the end would also fail here.
TEST_P(PiecesOutsideTheImage, ThrowInsteadOfReading)
{
    // Kept in a named vector, because the span that read receives only points into it.
    const Bytes image = Truncated(GetParam().imageSize);
    if (GetParam().throws) {
        EXPECT_THROW(GetParam().read(image), std::out_of_range);
    } else {
        EXPECT_NO_THROW(GetParam().read(image));
    }
}

// 7296 + 1560 + 512 = 9368, which is 8 bytes before the end of the full image.
constexpr std::size_t LastRecordEnd = StandInTableOffset + 520 * 3 + 8 * 64;

// Each bound is tried on both sides. Block 14 would still lie inside the full image, over the
// table's first page, so the block count has to refuse it and not the size. For SIZE_MAX the end
// of the block, 16 + 520 * SIZE_MAX + 520, wraps round to 16, so a plain comparison of that sum
// with the size would let it pass. The last record is readable from 9368 bytes on, although an
// image of that size is not valid as a whole.
INSTANTIATE_TEST_SUITE_P(
    Bounds, PiecesOutsideTheImage,
    testing::Values(
        OutOfBoundsCase{"HeaderOfFullImage", StandInSize, [](auto i) { Header(i); }, false},
        OutOfBoundsCase{"HeaderOf15Bytes", 15, [](auto i) { Header(i); }, true},
        OutOfBoundsCase{"LastBlock", StandInSize, [](auto i) { Block(13, i); }, false},
        OutOfBoundsCase{"BlockPastBlockCount", StandInSize, [](auto i) { Block(14, i); }, true},
        OutOfBoundsCase{"HugeBlockNumber", StandInSize, [](auto i) { Block(SIZE_MAX, i); }, true},
        OutOfBoundsCase{"LastBlockCutShort", StandInTableOffset - 1, [](auto i) { Block(13, i); }, true},
        OutOfBoundsCase{"BlockOfHeaderOnly", 16, [](auto i) { Block(0, i); }, true},
        OutOfBoundsCase{"LastRecordJustInside", LastRecordEnd, [](auto i) { CompletionRecordFor(0xFF, i); }, false},
        OutOfBoundsCase{"LastRecordCutShort", LastRecordEnd - 1, [](auto i) { CompletionRecordFor(0xFF, i); }, true},
        OutOfBoundsCase{"RecordOfHeaderOnly", 16, [](auto i) { CompletionRecordFor(0, i); }, true},
        OutOfBoundsCase{"RecordOfEmptyImage", 0, [](auto i) { CompletionRecordFor(0, i); }, true}),
    [](const testing::TestParamInfo<OutOfBoundsCase>& info) { return std::string(info.param.name); });

}  // namespace
