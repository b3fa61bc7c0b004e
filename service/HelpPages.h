#pragma once

// Where the programs find the Polish help pages: the user guide, which F1 opens, and the
// troubleshooting page, which the no-lock message names. The build puts them where the
// package does, relative to the programs' folder, so a program finds them from where it runs,
// installed or in the build tree, without a path of the build machine in it. A build that
// could make no HTML names the Markdown pages of its source tree instead.

#include <filesystem>
#include <optional>
#include <string>

namespace Service {

enum class HelpPage { Guide, Troubleshooting };

// Where a build's help pages are, relative to the folder of its programs.
struct HelpPlaces {
    std::filesystem::path html;    // the HTML pages: "." on Windows, "../share/doc/kasetron" on Linux
    std::filesystem::path source;  // the Markdown pages, where the build made no HTML; empty otherwise
};

// This build's places, as CMake decided them.
HelpPlaces BuiltHelpPlaces();

// "instrukcja.html": the page's file as the packages carry it.
std::string HelpPageFileName(HelpPage page);

// The page's HTML, else its Markdown source; nothing when neither is there.
std::optional<std::filesystem::path> FindHelpPage(HelpPage page, const std::filesystem::path& programFolder,
                                                  const HelpPlaces& places);
// The same for this program, from the folder it runs from.
std::optional<std::filesystem::path> FindHelpPage(HelpPage page);

// The page as a message names it: its path, or where no page is found, its file's name.
std::string HelpPageText(HelpPage page);

}  // namespace Service
