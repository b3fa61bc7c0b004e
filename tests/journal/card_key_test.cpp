// The card fingerprints' key: HMAC-SHA-256, the key file beside the journal (made once, its
// owner's alone, never replaced, the same for two programs), and no file with the journal off.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CardKey.h"
#include "HexText.h"
#include "HmacSha256.h"
#include "Journal.h"
#include "NewRecord.h"
#include "SampleRecords.h"

namespace {

namespace fs = std::filesystem;
using Journal::CardKey;

std::vector<std::uint8_t> TextBytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

// ---- HMAC-SHA-256 ----

struct HmacCase {
    const char* name;
    std::vector<std::uint8_t> key;
    std::string message;
    const char* digest;
};

void PrintTo(const HmacCase& row, std::ostream* out)
{
    *out << row.name;
}

class HmacSha256Test : public ::testing::TestWithParam<HmacCase> {};

TEST_P(HmacSha256Test, GivesRfc4231sDigest)
{
    EXPECT_EQ(Sha256Text(HmacSha256(GetParam().key, TextBytes(GetParam().message))), GetParam().digest);
}

// RFC 4231's test cases 1, 2 and 6: a short key, a key shorter than the message, and a key
// longer than a block, which is hashed first.
INSTANTIATE_TEST_SUITE_P(
    Journal, HmacSha256Test,
    ::testing::Values(
        HmacCase{"ShortKey", std::vector<std::uint8_t>(20, 0x0B), "Hi There",
                 "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        HmacCase{"TextKey", TextBytes("Jefe"), "what do ya want for nothing?",
                 "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        HmacCase{"KeyLongerThanABlock", std::vector<std::uint8_t>(131, 0xAA),
                 "Test Using Larger Than Block-Size Key - Hash Key First",
                 "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the fingerprint ----

const std::vector<CardRecord> Cards = {
    CardRecord{},
    CardRecord{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0x00},
    CardRecord{0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x78, 0x90},
    CardRecord{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
};

// What the journal held before it was keyed: the first digits of the card's plain SHA-256,
// which anyone can compute for each candidate number.
std::vector<std::string> UnkeyedFingerprints()
{
    std::vector<std::string> fingerprints;
    for (const CardRecord& card : Cards)
        fingerprints.push_back(Sha256Text(Sha256(card)).substr(0, Journal::CardFingerprintDigits));
    return fingerprints;
}

std::vector<std::string> Fingerprints()
{
    std::vector<std::string> fingerprints;
    for (const CardRecord& card : Cards)
        fingerprints.push_back(Journal::CardFingerprint(card));
    return fingerprints;
}

CardKey CountingKey()
{
    CardKey key{};
    for (std::size_t at = 0; at < key.size(); ++at)
        key[at] = static_cast<std::uint8_t>(at);
    return key;
}

TEST(CardFingerprint, IsTheStartOfTheCardsHmacUnderTheKey)
{
    // Python: hmac.new(bytes(range(32)), card, hashlib.sha256).hexdigest()[:4]
    EXPECT_EQ(Journal::CardFingerprint(Cards[0], CountingKey()), "ca51");
    EXPECT_EQ(Journal::CardFingerprint(Cards[1], CountingKey()), "1849");
    CardKey other = CountingKey();
    other[31] ^= 0x01;
    EXPECT_NE(Journal::CardFingerprint(Cards[0], other), "ca51");
    EXPECT_NE(Journal::CardFingerprint(Cards[1], other), "1849");
}

// KASETRON_JOURNAL (and the home the default journal goes under) for one test, put back after.
class JournalAt {
public:
    explicit JournalAt(const std::optional<fs::path>& journal, const fs::path& home = "/nonexistent")
    {
        Save(Journal::JournalVariable);
        Save("XDG_STATE_HOME");
        Save("HOME");
        journal ? setenv(Journal::JournalVariable, journal->c_str(), 1) : unsetenv(Journal::JournalVariable);
        setenv("XDG_STATE_HOME", home.c_str(), 1);
        setenv("HOME", home.c_str(), 1);
    }
    ~JournalAt()
    {
        for (const auto& [name, value] : saved)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }
    JournalAt(const JournalAt&) = delete;
    JournalAt& operator=(const JournalAt&) = delete;

private:
    void Save(const char* name)
    {
        const char* value = std::getenv(name);
        saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

std::vector<std::string> FolderContents(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CardKeyFile, IsMadeBesideTheJournalAtFirstUseForItsOwnerAlone)
{
    TempFolder folder;
    const JournalAt journal(folder.Path() / "serwis" / "journal.jsonl");
    const std::vector<std::string> fingerprints = Fingerprints();

    const fs::path keyFile = folder.Path() / "serwis" / "card-key";
    EXPECT_EQ(FolderContents(folder.Path()), (std::vector<std::string>{"serwis", "serwis/card-key"}));
    struct stat found {};
    ASSERT_EQ(stat(keyFile.c_str(), &found), 0);
    EXPECT_EQ(found.st_mode & 07777, 0600u);
    const std::string text = FileText(keyFile);
    ASSERT_EQ(text.size(), Journal::CardKeyBytes);
    CardKey kept{};
    std::copy(text.begin(), text.end(), kept.begin());
    for (std::size_t at = 0; at < Cards.size(); ++at)
        EXPECT_EQ(fingerprints[at], Journal::CardFingerprint(Cards[at], kept)) << at;
    EXPECT_NE(fingerprints, UnkeyedFingerprints());
}

// The umask cuts the mode asked for at creation; the key's must come out exact all the same.
TEST(CardKeyFile, IsTheOwnersAloneWhateverTheUmask)
{
    TempFolder folder;
    const mode_t previous = umask(0277);
    const Journal::CardKeyRead made = Journal::CardKeyIn(folder.Path() / "card-key");
    umask(previous);
    ASSERT_TRUE(made.key) << made.error;
    struct stat found {};
    ASSERT_EQ(stat((folder.Path() / "card-key").c_str(), &found), 0);
    EXPECT_EQ(found.st_mode & 07777, 0600u);
}

// Runs `work` in a child process; what it writes to the descriptor it is given comes back.
std::string InChild(const std::function<void(int)>& work)
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(pipe[0]);
        work(pipe[1]);
        _exit(0);
    }
    close(pipe[1]);
    std::string text;
    std::array<char, 256> chunk{};
    for (ssize_t got; (got = read(pipe[0], chunk.data(), chunk.size())) > 0;)
        text.append(chunk.data(), static_cast<std::size_t>(got));
    close(pipe[0]);
    waitpid(child, nullptr, 0);
    return text;
}

std::string Joined(const std::vector<std::string>& fingerprints)
{
    std::string text;
    for (const std::string& fingerprint : fingerprints)
        text += fingerprint + ' ';
    return text;
}

// Two runs of the tool with one journal: the first makes the key, the second finds it, and a
// card that stayed keeps its fingerprint.
TEST(CardKeyFile, TheSameCardHasTheSameFingerprintInTwoRunsWithOneJournal)
{
    TempFolder folder;
    const JournalAt journal(folder.Path() / "journal.jsonl");
    const std::string firstRun = InChild([](int out) {
        const std::string text = Joined(Fingerprints());
        [[maybe_unused]] const ssize_t written = write(out, text.data(), text.size());
    });
    ASSERT_TRUE(fs::exists(folder.Path() / "card-key")) << "the first run made no key";
    EXPECT_EQ(Joined(Fingerprints()), firstRun);
}

TEST(CardKeyFile, AnotherJournalHasAnotherKey)
{
    TempFolder first;
    TempFolder second;
    std::vector<std::string> underFirst;
    {
        const JournalAt journal(first.Path() / "journal.jsonl");
        underFirst = Fingerprints();
    }
    const JournalAt journal(second.Path() / "journal.jsonl");
    EXPECT_NE(Fingerprints(), underFirst);
    EXPECT_NE(FileText(first.Path() / "card-key"), FileText(second.Path() / "card-key"));
}

// Programs that each find no key and make one at the same moment all go on with the one kept.
TEST(CardKeyFile, ProgramsMakingTheKeyAtOnceAllGetTheOneKept)
{
    constexpr int Programs = 6;
    TempFolder folder;
    const fs::path keyFile = folder.Path() / "card-key";
    int start[2];
    int results[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(results), 0);
    std::vector<pid_t> children;
    for (int program = 0; program < Programs; ++program) {
        const pid_t child = fork();
        if (child == 0) {
            close(start[1]);
            char go = 0;
            [[maybe_unused]] const ssize_t got = read(start[0], &go, 1);
            const Journal::CardKeyRead read = Journal::CardKeyIn(keyFile);
            const std::string text = read.key ? HexBytes(*read.key) + "\n" : "error: " + read.error + "\n";
            [[maybe_unused]] const ssize_t written = write(results[1], text.data(), text.size());
            _exit(0);
        }
        children.push_back(child);
    }
    close(start[0]);
    close(results[1]);
    close(start[1]);  // every child reads end-of-file at once: go
    std::string text;
    std::array<char, 512> chunk{};
    for (ssize_t got; (got = read(results[0], chunk.data(), chunk.size())) > 0;)
        text.append(chunk.data(), static_cast<std::size_t>(got));
    close(results[0]);
    for (const pid_t child : children)
        waitpid(child, nullptr, 0);

    const std::string kept = FileText(keyFile);
    ASSERT_EQ(kept.size(), Journal::CardKeyBytes);
    std::string expected;
    for (int program = 0; program < Programs; ++program)
        expected += HexBytes(std::vector<std::uint8_t>(kept.begin(), kept.end())) + "\n";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(FolderContents(folder.Path()), std::vector<std::string>{"card-key"}) << "a draft left behind";
}

// A run that died between its draft and the link left the draft under this process's id.
TEST(CardKeyFile, ADraftLeftByAnEarlierRunIsNoObstacle)
{
    TempFolder folder;
    const fs::path keyFile = folder.Path() / "card-key";
    WriteText(fs::path(keyFile).concat(".new-" + std::to_string(getpid())), "half");
    const Journal::CardKeyRead made = Journal::CardKeyIn(keyFile);
    ASSERT_TRUE(made.key) << made.error;
    EXPECT_EQ(FolderContents(folder.Path()), std::vector<std::string>{"card-key"});
}

// The system's reason, in Polish, after the path.
TEST(CardKeyFile, WhatTheSystemRefusesIsSaidInPolish)
{
    TempFolder folder;
    WriteText(folder.Path() / "a-file", "");
    const fs::path keyFile = folder.Path() / "a-file" / "card-key";

    const Journal::CardKeyRead read = Journal::CardKeyIn(keyFile);

    EXPECT_FALSE(read.key);
    EXPECT_EQ(read.error, keyFile.string() + ": część ścieżki nie jest katalogiem");
}

// ---- the journal off ----

// Nothing is written anywhere, yet within the run a card keeps its fingerprint.
TEST(CardKeyOff, NoKeyFileIsMadeAndTheFingerprintHoldsForTheRun)
{
    TempFolder home;
    const JournalAt journal(fs::path(""), home.Path());
    const std::vector<std::string> fingerprints = Fingerprints();
    EXPECT_EQ(fingerprints, Fingerprints());
    EXPECT_EQ(fingerprints[0].size(), Journal::CardFingerprintDigits);
    EXPECT_NE(fingerprints, UnkeyedFingerprints());
    EXPECT_TRUE(FolderContents(home.Path()).empty());
}

// A journal that the journal itself refuses (a folder, a device such as /dev/full) gets no key
// beside it: its folder is not the journal's.
TEST(CardKeyOff, AJournalThatIsNoFileGetsNoKeyBesideIt)
{
    TempFolder folder;
    fs::create_directory(folder.Path() / "a-folder");
    mkfifo((folder.Path() / "a-fifo").c_str(), 0600);
    for (const char* journal : {"a-folder", "a-fifo"}) {
        const JournalAt at(folder.Path() / journal);
        EXPECT_EQ(Journal::CardFingerprint(Cards[1]).size(), Journal::CardFingerprintDigits) << journal;
    }
    EXPECT_EQ(FolderContents(folder.Path()), (std::vector<std::string>{"a-fifo", "a-folder"}));
}

// With no setting the key goes beside the default journal, under the user's state folder.
TEST(CardKeyFile, TheDefaultJournalKeepsItsKeyBesideIt)
{
    TempFolder home;
    const JournalAt journal(std::nullopt, home.Path());
    Fingerprints();
    EXPECT_EQ(FolderContents(home.Path()), (std::vector<std::string>{"kasetron", "kasetron/card-key"}));
}

// ---- files that cannot be the key ----

struct RefusedCase {
    const char* name;
    std::function<void(const fs::path&)> place;  // puts something at the key's path
    const char* says;
};

void PrintTo(const RefusedCase& row, std::ostream* out)
{
    *out << row.name;
}

std::function<void(const fs::path&)> FileOf(std::size_t bytes, mode_t mode)
{
    return [bytes, mode](const fs::path& file) {
        WriteText(file, std::string(bytes, 'k'));
        chmod(file.c_str(), mode);
    };
}

class CardKeyRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// Never replaced, never used: the fingerprint is then unknown, as for a card not read.
TEST_P(CardKeyRefusedTest, TheFileStaysAsItIsAndNoFingerprintIsMade)
{
    TempFolder folder;
    const fs::path keyFile = folder.Path() / "card-key";
    GetParam().place(keyFile);
    struct stat before {};
    ASSERT_EQ(lstat(keyFile.c_str(), &before), 0);
    const std::string textBefore = S_ISREG(before.st_mode) ? FileText(keyFile) : std::string("-");

    const Journal::CardKeyRead read = Journal::CardKeyIn(keyFile);
    EXPECT_FALSE(read.key);
    EXPECT_EQ(read.error.rfind(keyFile.string() + ": ", 0), 0u) << read.error;
    EXPECT_NE(read.error.find(GetParam().says), std::string::npos) << read.error;
    {
        const JournalAt journal(folder.Path() / "journal.jsonl");
        EXPECT_EQ(Journal::CardFingerprint(Cards[1]), "");
    }
    struct stat after {};
    ASSERT_EQ(lstat(keyFile.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(S_ISREG(after.st_mode) ? FileText(keyFile) : std::string("-"), textBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Journal, CardKeyRefusedTest,
    ::testing::Values(
        RefusedCase{"Shorter", FileOf(Journal::CardKeyBytes - 1, 0600), "31 bajtów zamiast 32"},
        RefusedCase{"Longer", FileOf(Journal::CardKeyBytes + 1, 0600), "33 bajtów zamiast 32"},
        RefusedCase{"Empty", FileOf(0, 0600), "0 bajtów zamiast 32"},
        RefusedCase{"ReadableByOthers", FileOf(Journal::CardKeyBytes, 0644), "(tryb 0644)"},
        RefusedCase{"WritableByTheGroup", FileOf(Journal::CardKeyBytes, 0620), "(tryb 0620)"},
        RefusedCase{"AFolder", [](const fs::path& file) { fs::create_directory(file); }, "to nie jest zwykły plik"},
        RefusedCase{"ALinkToAKey",
                    [](const fs::path& file) {
                        const fs::path elsewhere = fs::path(file).concat("-elsewhere");
                        FileOf(Journal::CardKeyBytes, 0600)(elsewhere);
                        fs::create_symlink(elsewhere, file);
                    },
                    "to nie jest zwykły plik"},
        RefusedCase{"AFifo", [](const fs::path& file) { mkfifo(file.c_str(), 0600); }, "to nie jest zwykły plik"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
