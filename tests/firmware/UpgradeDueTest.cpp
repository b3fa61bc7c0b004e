/*
 * Checks that an upgrade is due exactly when the lock's version is lower than the image's. Each
 * case writes its version into a fresh copy of StandInImage() and asks UpgradeDue about that copy,
 * so the built-in image's version plays no part.
 */
#include "Upgrade.h"

#include <gtest/gtest.h>

#include <vector>

#include "ImageFiles.h"

namespace {

struct DueCase {
    std::uint16_t imageVersion;
    std::uint16_t lockVersion;
    bool due;
};

std::ostream& operator<<(std::ostream& out, const DueCase& c)
{
    return out << "image " << c.imageVersion << ", lock " << c.lockVersion;
}

class UpgradeDueCases : public testing::TestWithParam<DueCase> {};

TEST_P(UpgradeDueCases, OnlyAnOlderLockIsUpgraded)
{
    std::vector<std::uint8_t> image = StandInImage();
    // The version is the word at bytes 2 and 3, low byte first: 0x8000 is stored as 00 80.
    image[2] = static_cast<std::uint8_t>(GetParam().imageVersion & 0xFF);
    image[3] = static_cast<std::uint8_t>(GetParam().imageVersion >> 8);
    EXPECT_EQ(UpgradeDue(GetParam().lockVersion, image), GetParam().due);
}

// The versions compare as unsigned 16-bit numbers: 0x8000 is newer than 0x7FFF.
INSTANTIATE_TEST_SUITE_P(Versions, UpgradeDueCases,
                         testing::Values(DueCase{2, 0, true}, DueCase{2, 1, true}, DueCase{2, 2, false},
                                         DueCase{2, 3, false}, DueCase{2, 0xFFFF, false},
                                         DueCase{0x8000, 0x7FFF, true}, DueCase{0x8000, 0x8001, false},
                                         DueCase{0xFFFF, 0xFFFE, true}, DueCase{0, 0, false}));

}  // namespace
