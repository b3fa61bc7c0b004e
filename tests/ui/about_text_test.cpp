// What "O programie…" says: the version, the built-in image and whether it is the stand-in,
// where the journal is, and where the guide is.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "AboutText.h"
#include "ImageFiles.h"
#include "JournalSetting.h"
#include "KasetronVersion.h"
#include "StandInImage.h"

namespace {

const std::string GuideLabel = "Instrukcja: ";

TEST(AboutLines, NameTheVersionTheStandInItsDigestAndTheJournal)
{
    const JournalSetting journal("/home/technik/.local/state/kasetron/journal.jsonl");
    const std::vector<std::string> lines = AboutLines(StandInImage());
    ASSERT_EQ(lines.size(), 6U);
    EXPECT_EQ(lines[0], std::string("Kasetron ") + KasetronVersion + "+standin");
    EXPECT_EQ(lines[1], "Obraz firmware: 3.2 (numer wersji 2), 9376 bajtów");
    EXPECT_EQ(lines[2], "SHA-256: " + std::string(StandInImageSha256));
    EXPECT_EQ(lines[3], "To zastępczy obraz firmware, tylko do testów: Zamek z nim nie działa. Program wysyła go "
                        "tylko przy KASETRON_STANDIN_UPGRADE=1.");
    EXPECT_EQ(lines[4], "Dziennik serwisowy: /home/technik/.local/state/kasetron/journal.jsonl");
    EXPECT_TRUE(lines[5].starts_with(GuideLabel)) << lines[5];
}

// The lock's own image: no stand-in line and no +standin; the journal off says so.
TEST(AboutLines, OfAnotherImageWithTheJournalOff)
{
    const JournalSetting journal("");
    const std::vector<std::string> lines = AboutLines(AnotherImage());
    ASSERT_EQ(lines.size(), 5U);
    EXPECT_EQ(lines[0], std::string("Kasetron ") + KasetronVersion);
    EXPECT_TRUE(lines[2].starts_with("SHA-256: ")) << lines[2];
    EXPECT_NE(lines[2], "SHA-256: " + std::string(StandInImageSha256));
    EXPECT_EQ(lines[3], "Dziennik serwisowy: wyłączony (zmienna KASETRON_JOURNAL)");
}

// The guide this build made (or its Markdown page, in a build without HTML): a file to open.
TEST(AboutLines, NameTheGuideThatIsThere)
{
    const std::string guide = AboutLines().back();
    ASSERT_TRUE(guide.starts_with(GuideLabel)) << guide;
    const std::filesystem::path page = guide.substr(GuideLabel.size());
    EXPECT_TRUE(std::filesystem::is_regular_file(page)) << page;
    EXPECT_EQ(page.stem(), "instrukcja");
}

}  // namespace
