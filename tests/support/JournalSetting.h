#pragma once

// KASETRON_JOURNAL as one test needs it. Every test program starts with the journal off
// (PortGuard.cpp); what was there before comes back when the test ends.

#include <stdlib.h>

#include <optional>
#include <string>

#include "Journal.h"

class JournalSetting {
public:
    explicit JournalSetting(const std::string& value)
    {
        if (const char* old = std::getenv(Journal::JournalVariable))
            Previous = old;
        setenv(Journal::JournalVariable, value.c_str(), 1);
    }
    // Without a setting before, the journal goes back to off, never to the user's own file.
    ~JournalSetting() { setenv(Journal::JournalVariable, Previous.value_or("").c_str(), 1); }
    JournalSetting(const JournalSetting&) = delete;
    JournalSetting& operator=(const JournalSetting&) = delete;

private:
    std::optional<std::string> Previous;
};
