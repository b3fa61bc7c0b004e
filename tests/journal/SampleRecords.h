#pragma once

#include <filesystem>
#include <string>

#include "Record.h"

// A record with every field set, as a write after a read fills it.
Journal::Record FullRecord();
// A record with only what every record has.
Journal::Record BareRecord(const std::string& id);

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path; }

private:
    std::filesystem::path path;
};

std::string FileText(const std::filesystem::path& file);
void WriteText(const std::filesystem::path& file, const std::string& text);
