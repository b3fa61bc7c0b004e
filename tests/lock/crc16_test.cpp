/*
 * Checks Crc16 against a table of known answers, each row feeding two parameterised tests: one
 * compares the CRC itself, the other appends it to the data and expects zero. A separate test
 * splits a message to show that a running CRC can be carried on.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "Crc16.h"

namespace {

struct CrcCase {
    const char* name;
    std::vector<std::uint8_t> data;
    std::uint16_t crc;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in CrcCase's namespace;
// failures then print the row's name.
void PrintTo(const CrcCase& row, std::ostream* out)
{
    *out << row.name;
}

class Crc16Test : public ::testing::TestWithParam<CrcCase> {};

TEST_P(Crc16Test, KnownAnswers)
{
    EXPECT_EQ(Crc16(GetParam().data), GetParam().crc);
}

TEST_P(Crc16Test, FrameWithItsCrcLowByteFirstChecksToZero)
{
    std::vector<std::uint8_t> frame = GetParam().data;
    // For 0xA5B2 this appends B2, then A5. The NoBytes row becomes FF FF, so front() below has a
    // byte to flip even there.
    frame.push_back(static_cast<std::uint8_t>(GetParam().crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(GetParam().crc >> 8));
    EXPECT_EQ(Crc16(frame), 0);
    frame.front() ^= 0x01;
    EXPECT_NE(Crc16(frame), 0);
}

std::vector<std::uint8_t> Ascii(std::string_view text)
{
    return {text.begin(), text.end()};
}

INSTANTIATE_TEST_SUITE_P(Modbus, Crc16Test,
                         ::testing::Values(CrcCase{"IdentifyRequest", {0x00, 0x05, 0x4D}, 0xA5B2},
                                           CrcCase{"Ack", {0x00, 0x05, 0x06}, 0x92F2},
                                           CrcCase{"Nak", {0x00, 0x05, 0x15}, 0x5FB3},
                                           CrcCase{"EnrolCards", {0x00, 0x05, 0x53}, 0xAD32},
                                           CrcCase{"CatalogueCheckValue", Ascii("123456789"), 0x4B37},
                                           CrcCase{"NoBytes", {}, 0xFFFF}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Crc16, InitialValueIsCarried)
{
    const std::vector<std::uint8_t> whole = {0x00, 0x05, 0x4D};
    const std::uint16_t head = Crc16(std::span(whole).first(1));
    EXPECT_EQ(Crc16(std::span(whole).subspan(1), head), Crc16(whole));
}

}  // namespace
