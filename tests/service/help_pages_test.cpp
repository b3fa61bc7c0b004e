// Where the programs find the help pages: the HTML where the package puts it, relative to the
// program's folder; in a build that made no HTML, the Markdown page of the source tree; and the
// no-lock message names a page that is there.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

#include "HelpOs.h"
#include "HelpPages.h"
#include "NoLockReasons.h"

namespace {

namespace fs = std::filesystem;
using Service::HelpPage;
using Service::HelpPlaces;

// The Debian package's places, and a build's that made no HTML, as its programs hold them.
const HelpPlaces Installed{"../share/doc/kasetron", ""};
const HelpPlaces BesideTheProgram{".", ""};
const HelpPlaces WithoutHtml{"../share/doc/kasetron", "../../source/docs"};

struct PlaceCase {
    const char* name;
    HelpPage page;
    HelpPlaces places;
    std::vector<const char*> files;  // made under the case's root, whose program folder is prefix/bin
    const char* found;               // under the root; nullptr: nothing found
};

std::ostream& operator<<(std::ostream& out, const PlaceCase& c)
{
    return out << c.name;
}

class HelpPageFound : public ::testing::TestWithParam<PlaceCase> {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("kasetron-help-" + std::to_string(getpid()) + "-" + GetParam().name);
        fs::remove_all(root);
        fs::create_directories(root / "prefix/bin");
    }
    void TearDown() override { fs::remove_all(root); }

    void Make(const fs::path& file)
    {
        fs::create_directories((root / file).parent_path());
        std::ofstream(root / file) << "<!DOCTYPE html>\n";
    }

    fs::path root;
};

TEST_P(HelpPageFound, FromTheProgramsFolder)
{
    const PlaceCase& c = GetParam();
    for (const char* file : c.files)
        Make(file);
    const std::optional<fs::path> found = Service::FindHelpPage(c.page, root / "prefix/bin", c.places);
    if (c.found == nullptr)
        EXPECT_FALSE(found) << *found;
    else
        EXPECT_EQ(found, std::optional<fs::path>(root / c.found));
}

INSTANTIATE_TEST_SUITE_P(
    Places, HelpPageFound,
    ::testing::Values(
        PlaceCase{"DebianPackage", HelpPage::Troubleshooting, Installed,
                  {"prefix/share/doc/kasetron/troubleshooting.html"}, "prefix/share/doc/kasetron/troubleshooting.html"},
        PlaceCase{"TheGuide", HelpPage::Guide, Installed,
                  {"prefix/share/doc/kasetron/troubleshooting.html", "prefix/share/doc/kasetron/instrukcja.html"},
                  "prefix/share/doc/kasetron/instrukcja.html"},
        PlaceCase{"WindowsBesideTheExe", HelpPage::Guide, BesideTheProgram, {"prefix/bin/instrukcja.html"},
                  "prefix/bin/instrukcja.html"},
        PlaceCase{"SourceWhereNoHtmlWasMade", HelpPage::Troubleshooting, WithoutHtml,
                  {"source/docs/troubleshooting.md"}, "source/docs/troubleshooting.md"},
        PlaceCase{"HtmlBeforeTheSource", HelpPage::Guide, WithoutHtml,
                  {"source/docs/instrukcja.md", "prefix/share/doc/kasetron/instrukcja.html"},
                  "prefix/share/doc/kasetron/instrukcja.html"},
        // An installed program names no Markdown page beside it: only a build without HTML does.
        PlaceCase{"NoSourceForAnInstalledProgram", HelpPage::Guide, Installed, {"source/docs/instrukcja.md"},
                  nullptr},
        PlaceCase{"AFolderIsNoPage", HelpPage::Guide, Installed, {"prefix/share/doc/kasetron/instrukcja.html/x"},
                  nullptr},
        PlaceCase{"Neither", HelpPage::Troubleshooting, WithoutHtml, {}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HelpPageFound, NothingWhenTheProgramsFolderIsUnknown)
{
    EXPECT_FALSE(Service::FindHelpPage(HelpPage::Guide, fs::path(), BesideTheProgram));
}

// This test runs from the build tree's bin folder, as the programs do: the build's own HTML,
// or in a build without cmark-gfm the Markdown page of this source tree.
TEST(HelpPageOfThisBuild, IsTheBuildsHtmlOrTheSourceTreesPage)
{
    const fs::path program = Service::ProgramFolder();
    ASSERT_TRUE(fs::exists(program / "service_tests")) << program;
    const fs::path html = fs::weakly_canonical(program / "../share/doc/kasetron/troubleshooting.html");
    const fs::path source = fs::weakly_canonical(fs::path(KASETRON_TEST_SOURCE_DIR) / "docs/troubleshooting.md");
    const std::optional<fs::path> found = Service::FindHelpPage(HelpPage::Troubleshooting);
    ASSERT_TRUE(found);
    EXPECT_TRUE(fs::weakly_canonical(*found) == (fs::exists(html) ? html : source)) << *found;
}

// The last line of "Brak połączenia z Zamkiem.": a page a technician can open, never the path a
// package would use where none is installed.
TEST(TroubleshootingLine, NamesAPageThatIsThere)
{
    const std::string prefix = "Przyczyny i co z nimi zrobić: ";
    const std::string line = Service::TroubleshootingLine();
    ASSERT_TRUE(line.starts_with(prefix)) << line;
    EXPECT_TRUE(fs::is_regular_file(line.substr(prefix.size()))) << line;
}

}  // namespace
