/*
 * Finds a help page on the disk, HTML before Markdown, from the program's folder, and gives the
 * text by which a message names it.
 */
#include "HelpPages.h"

#include <system_error>

#include "HelpOs.h"
#include "PathText.h"

namespace Service {

namespace {

constexpr const char* GuideName = "instrukcja";
constexpr const char* TroubleshootingName = "troubleshooting";
// Beside a page's name in a message when neither the page nor its source is found.
constexpr const char* NotFoundText = " z dokumentacji programu";

const char* NameOf(HelpPage page)
{
    return page == HelpPage::Guide ? GuideName : TroubleshootingName;
}

// The error_code overload does not throw on a file system error: a path that cannot be examined
// counts as not found.
bool IsFile(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

HelpPlaces BuiltHelpPlaces()
{
    return {KASETRON_HELP_FROM_PROGRAM, KASETRON_HELP_SOURCE_FROM_PROGRAM};
}

std::string HelpPageFileName(HelpPage page)
{
    return std::string(NameOf(page)) + ".html";
}

std::optional<std::filesystem::path> FindHelpPage(HelpPage page, const std::filesystem::path& programFolder,
                                                  const HelpPlaces& places)
{
    // Joined to an empty folder, the relative places would be looked up from the working
    // directory.
    if (programFolder.empty())
        return std::nullopt;
    // Normalised as text only, for a readable path: "/usr/bin/../share" becomes "/usr/share".
    const std::filesystem::path html = (programFolder / places.html / HelpPageFileName(page)).lexically_normal();
    if (IsFile(html))
        return html;
    if (places.source.empty())
        return std::nullopt;
    const std::filesystem::path source =
        (programFolder / places.source / (std::string(NameOf(page)) + ".md")).lexically_normal();
    if (IsFile(source))
        return source;
    return std::nullopt;
}

std::optional<std::filesystem::path> FindHelpPage(HelpPage page)
{
    return FindHelpPage(page, ProgramFolder(), BuiltHelpPlaces());
}

std::string HelpPageText(HelpPage page)
{
    // Looked up anew at each call, so the text follows what is on the disk now.
    const auto found = FindHelpPage(page);
    return found ? Journal::PathText(*found) : HelpPageFileName(page) + NotFoundText;
}

}  // namespace Service
