#include "LastWords.h"

#include <array>
#include <atomic>
#include <cstring>
#include <string>

#include "Journal.h"
#include "LastWordsOs.h"
#include "ProcessExit.h"
#include "RecordJson.h"

namespace Journal {

namespace {

constexpr std::size_t LastWordsBytes = 4096;  // a record's line is well under 2 KB

// Two buffers: one is filled while the cleanup may write the other, so a signal in the middle
// of an update never writes half of a line.
struct PreparedLine {
    std::array<char, LastWordsBytes> bytes{};
    std::size_t size = 0;
};

std::array<PreparedLine, 2> prepared;
std::atomic<int> ready{-1};  // the buffer the cleanup writes; -1: nothing to say
int filled = 0;              // the buffer last filled
int descriptor = -1;

void WriteLastWords()
{
    const int which = ready.exchange(-1);
    if (which >= 0 && descriptor >= 0)
        LastWordsOs::WriteAndFlush(descriptor, prepared[which].bytes.data(), prepared[which].size);
}

}  // namespace

void ArmLastWords(const Record& record)
{
    DisarmLastWords();
    const auto file = JournalPath();
    if (!file || file->empty() || !OnProcessExit(WriteLastWords))
        return;
    descriptor = LastWordsOs::OpenForAppend(*file);
    UpdateLastWords(record);
}

void UpdateLastWords(const Record& record)
{
    if (descriptor < 0)
        return;
    Record line = record;
    line.outcome = Outcome::Interrupted;
    const std::string text = RecordLine(line) + '\n';
    if (text.size() > LastWordsBytes)
        return;
    const int next = 1 - filled;
    std::memcpy(prepared[next].bytes.data(), text.data(), text.size());
    prepared[next].size = text.size();
    filled = next;
    ready.store(next);
}

void DisarmLastWords()
{
    ready.store(-1);
    if (descriptor >= 0)
        LastWordsOs::Close(descriptor);
    descriptor = -1;
}

}  // namespace Journal
