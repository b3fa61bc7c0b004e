#pragma once

// KASETRON_JOURNAL pointed at a file of the test's own for the test's lifetime; the command
// line's tests read what the runs journalled there.

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Journal.h"

// KASETRON_JOURNAL set to a file in a folder of this test's own, for the test's lifetime.
class TempJournal {
public:
    TempJournal() : folder(std::filesystem::temp_directory_path() / ("kasetron-cli-journal-" + std::to_string(getpid())))
    {
        std::filesystem::create_directories(folder);
        const char* old = std::getenv(Journal::JournalVariable);
        previous = old ? std::optional<std::string>(old) : std::nullopt;
        Point(File().string());
    }
    ~TempJournal()
    {
        // Without a setting before, the journal goes back to off, never to the user's own file.
        setenv(Journal::JournalVariable, previous.value_or("").c_str(), 1);
        std::filesystem::remove_all(folder);
    }
    TempJournal(const TempJournal&) = delete;
    TempJournal& operator=(const TempJournal&) = delete;

    std::filesystem::path File() const { return folder / "journal.jsonl"; }
    std::filesystem::path Folder() const { return folder; }
    void Point(const std::string& value) const { setenv(Journal::JournalVariable, value.c_str(), 1); }
    std::vector<Journal::Record> Records() const { return Journal::ReadJournal(File()).records; }
    std::string Text() const
    {
        std::ifstream file(File(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // A file of the folder with the given text, for --from and compare.
    std::string Write(const std::string& name, const std::string& text) const
    {
        const std::filesystem::path file = folder / name;
        std::ofstream(file, std::ios::binary) << text;
        return file.string();
    }

private:
    std::filesystem::path folder;
    std::optional<std::string> previous;
};

