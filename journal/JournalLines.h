#pragma once

// Splits a journal's bytes into lines as they come, in pieces of any size, and keeps the whole
// records; a line longer than MaxLineBytes is counted as skipped without being held.

#include <string>
#include <string_view>

#include "Journal.h"

namespace Journal {

class LineReader {
public:
    void Feed(std::string_view bytes);
    // The last line, even without its '\n', then everything read.
    JournalRead Finish();

private:
    void EndLine();

    JournalRead read;
    std::string line;
    bool overlong = false;
};

}  // namespace Journal
