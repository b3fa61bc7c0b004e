/*
 * Puts the about text together from the version, image, journal and help services; the order in
 * which lines are appended is the order shown.
 */
#include "AboutText.h"

#include "HelpPages.h"
#include "Journal.h"
#include "PathText.h"
#include "VersionLines.h"

namespace {

constexpr const char* ProgramTitle = "Kasetron ";
constexpr const char* JournalLabel = "Dziennik serwisowy: ";
constexpr const char* JournalOffText = "wyłączony (zmienna KASETRON_JOURNAL)";
constexpr const char* NoHomeText = "nie ma gdzie go zapisać: system nie podaje katalogu użytkownika";
constexpr const char* GuideLabel = "Instrukcja: ";

std::string JournalText()
{
    const auto path = Journal::JournalPath();
    // No path at all means the journal is switched off; an empty path means it is on but has
    // nowhere to go. The two must stay distinct, as each has its own text.
    if (!path)
        return JournalOffText;
    return path->empty() ? NoHomeText : Journal::PathText(*path);
}

}  // namespace

std::vector<std::string> AboutLines(std::span<const std::uint8_t> image)
{
    std::vector<std::string> lines = {ProgramTitle + Service::ProgramVersion(image)};
    for (std::string& line : Service::ImageLines(image))
        lines.push_back(std::move(line));
    lines.push_back(JournalLabel + JournalText());
    lines.push_back(GuideLabel + Service::HelpPageText(Service::HelpPage::Guide));
    return lines;
}
