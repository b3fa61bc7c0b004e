// A settings record in the window's words: each change by the caption beside its field and in
// the units of its read-out, and the bytes that no field shows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SettingsChangeText.h"

namespace {

struct ChangeCase {
    const char* name;
    LockSettings from;
    LockSettings to;
    std::vector<std::string> lines;
};

void PrintTo(const ChangeCase& change, std::ostream* out)
{
    *out << change.name;
}

class SettingsChangeText : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(SettingsChangeText, ListsEachChangeInTheWindowsWords)
{
    EXPECT_EQ(SettingsChangeLines(GetParam().from, GetParam().to), GetParam().lines);
}

const ChangeCase ChangeCases[] = {
    {"Nothing", StandardSettings, StandardSettings, {}},
    {"EveryField",
     {0x01, 0x1E, 0x06, 0x0C, 0x02, 0xFF, 0xFF, 0xFF},
     {0x02, 0x32, 0x3D, 0xFF, 0x01, 0xFF, 0xFF, 0xFF},
     {"Czujnik drzwi rozwarty gdy drzwi zamknięte: tak → nie", "Rozwierny czujnik obecności: nie → tak",
      "Impuls otwarcia rygla: 3,0 s → 5,0 s", "Blokada po wejściu: 1 min 00 s → 10 min 10 s",
      "Blokada po wejściu na matę: 2 min 00 s → 42 min 30 s", "Liczba kasetronów w pomieszczeniu: 2 → 1"}},
    // N outside 1…3 shows empty in its field; the list says what the lock holds.
    {"NOutsideItsRange",
     {0x00, 0x28, 0x3C, 0x12, 0xC8, 0xFF, 0xFF, 0xFF},
     StandardSettings,
     {"Liczba kasetronów w pomieszczeniu: 200 → 1"}},
    // What no field shows is written too: the whole record says what changes.
    {"BytesSixToEight",
     {0x00, 0x28, 0x3C, 0x12, 0x01, 0x00, 0x00, 0x00},
     StandardSettings,
     {"Rekord (8 bajtów): 00 28 3C 12 01 00 00 00 → 00 28 3C 12 01 FF FF FF"}},
    {"AnotherFlagBit",
     {0x05, 0x28, 0x3C, 0x12, 0x01, 0xFF, 0xFF, 0xFF},
     StandardSettings,
     {"Czujnik drzwi rozwarty gdy drzwi zamknięte: tak → nie",
      "Rekord (8 bajtów): 05 28 3C 12 01 FF FF FF → 00 28 3C 12 01 FF FF FF"}},
};

INSTANTIATE_TEST_SUITE_P(Records, SettingsChangeText, ::testing::ValuesIn(ChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FieldCaption, IsTheLabelBesideTheFieldWithoutItsColon)
{
    EXPECT_EQ(FieldCaption("T1Edit"), "Impuls otwarcia rygla (x0.1s)");
    EXPECT_EQ(FieldCaption("NEdit"), "Liczba kasetronów w pomieszczeniu");
    EXPECT_EQ(FieldCaption("CBx2"), "Rozwierny czujnik obecności");
}

}  // namespace
