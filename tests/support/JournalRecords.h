#pragma once

// A journal's records as a reader takes them: a run that changes a lock appends its record
// before the first such frame and again when it ends, and the last line of an id is the record.

#include <algorithm>
#include <filesystem>
#include <vector>

#include "Journal.h"

// One record per id, in the order the ids first appear, each as its last line says.
inline std::vector<Journal::Record> LastLineOfEachId(const std::vector<Journal::Record>& lines)
{
    std::vector<Journal::Record> records;
    for (const Journal::Record& line : lines) {
        const auto same = std::find_if(records.begin(), records.end(),
                                       [&line](const Journal::Record& record) { return record.id == line.id; });
        if (same == records.end())
            records.push_back(line);
        else
            *same = line;
    }
    return records;
}

inline std::vector<Journal::Record> JournalRecords(const std::filesystem::path& file)
{
    return LastLineOfEachId(Journal::ReadJournal(file).records);
}
