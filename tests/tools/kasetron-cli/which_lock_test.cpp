// A write goes only to the lock identified for it, and what that lock held before is read
// from it in the same action: restore's checks, the lock awaited after an upgrade, the bytes a
// write leaves alone, the read-back over all 8 bytes, and the record on the disk before the
// first frame that changes the lock. Every lock of the model reports device word 0x0041, so
// none of this may rest on the word alone.

#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CardKey.h"
#include "CliOutcome.h"
#include "ComPorts.h"
#include "HexText.h"
#include "LockFixture.h"
#include "RS232.h"
#include "RecordJson.h"
#include "RecordTexts.h"
#include "SpawnQuiet.h"
#include "TempJournal.h"

namespace {

using Journal::Action;
using Journal::Outcome;

VirtualLockOptions LockHolding(const std::string& settings, const std::string& card1 = "11223344556677889900")
{
    VirtualLockOptions options;
    const auto bytes = Bytes(settings);
    std::copy(bytes.begin(), bytes.end(), options.state.settings.begin());
    const auto card = Bytes(card1);
    std::copy(card.begin(), card.end(), options.state.card1.begin());
    return options;
}

std::string LastId(const TempJournal& journal)
{
    const auto records = journal.Records();
    return records.empty() ? std::string() : records.back().id;
}

bool Received(const VirtualLock& lock, std::uint8_t command)
{
    const auto commands = CommandsReceived(lock);
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

// ---- restore ----

struct RestoreCase {
    const char* name;
    // What happens to the lock on COM3 between the write and its restore.
    std::function<void(VirtualLock&)> between;
    std::vector<std::string> options;
    int exitCode;
    std::vector<std::string> says;
    bool overridden = false;  // the record says a check failed and was overridden
};

void PrintTo(const RestoreCase& restoreCase, std::ostream* out)
{
    *out << restoreCase.name;
}

void AnotherLockOfTheModel(VirtualLock& lock)
{
    lock.SetState(LockHolding("01 05 06 07 02 FF FF FF", "99887766554433221100").state);
}

// Set up as the record left the first one, with the same card 1: only card 2 tells them apart.
void AnotherCard2(VirtualLock& lock)
{
    VirtualLockState state = lock.State();
    state.card2.fill(0x5A);
    lock.SetState(state);
}

class CliRestoreChecksTest : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(CliRestoreChecksTest, WritesOnlyOntoTheLockAsTheRecordLeftIt)
{
    const TempJournal journal;
    LocksOnPorts locks{Com3, LockHolding("00 28 3C 12 01 FF FF FF")};
    VirtualLock& lock = locks.At(Com3);
    ASSERT_EQ(RunCommandLine({"write", "--t1", "50"}).exitCode, ExitOk);
    const std::string id = LastId(journal);
    GetParam().between(lock);
    const LockSettings before = lock.State().settings;
    lock.ClearFrames();

    std::vector<std::string> arguments = {"restore", id};
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
    const CliOutcome outcome = RunCommandLine(arguments);

    EXPECT_EQ(outcome.exitCode, GetParam().exitCode) << outcome.err;
    for (const std::string& text : GetParam().says)
        EXPECT_NE(outcome.err.find(text), std::string::npos) << text << " in " << outcome.err;
    const Journal::Record last = journal.Records().back();
    EXPECT_EQ(last.action, Action::Write);
    EXPECT_EQ(last.port, Com3);
    EXPECT_EQ(last.device, lock.Path());
    if (GetParam().exitCode == ExitOk) {
        EXPECT_EQ(HexBytes(lock.State().settings), "00 28 3C 12 01 FF FF FF");
        EXPECT_EQ(last.outcome, Outcome::Done);
        EXPECT_EQ(last.checksOverridden, GetParam().overridden);
    } else {
        EXPECT_FALSE(Received(lock, CmdWriteSettings));
        EXPECT_EQ(lock.State().settings, before);
        EXPECT_EQ(last.outcome, Outcome::Refused);
        EXPECT_FALSE(last.settingsWritten);
        EXPECT_NE(outcome.err.find(lock.Path()), std::string::npos) << "the refusal names the device";
    }
}

const RestoreCase RestoreCases[] = {
    {"SameLockUnchanged", [](VirtualLock&) {}, {}, ExitOk, {}},
    {"AnotherLockOfTheModel", AnotherLockOfTheModel, {}, ExitUsage,
     {"t1: w zapisie 50, w Zamku 5", "karta 1 (odcisk)", "--other-lock"}},
    {"ChangedSinceTheRecord",
     [](VirtualLock&) { ASSERT_EQ(RunCommandLine({"write", "--t2", "99"}).exitCode, ExitOk); }, {}, ExitUsage,
     {"t2: w zapisie 60, w Zamku 99"}},
    {"AnotherCard2", AnotherCard2, {}, ExitUsage, {"karta 2 (odcisk)"}},
    {"AnotherLockOverridden", AnotherLockOfTheModel, {"--other-lock"}, ExitOk, {}, true},
    {"SameLockWithOverrideGiven", [](VirtualLock&) {}, {"--other-lock"}, ExitOk, {}, false},
    {"AnotherModel",
     [](VirtualLock& lock) {
         VirtualLockState state = lock.State();
         state.deviceWord = 0x0042;
         lock.SetState(state);
     },
     {}, ExitUsage, {"słowo urządzenia: w zapisie 0x0041, w Zamku 0x0042"}},
};

INSTANTIATE_TEST_SUITE_P(Cli, CliRestoreChecksTest, ::testing::ValuesIn(RestoreCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A profile read from another model's lock is not written to this one without a word.
TEST(CliWriteFromAnotherModel, IsRefusedUnlessOverridden)
{
    const TempJournal journal;
    LocksOnPorts locks{Com3, LockHolding("00 28 3C 12 01 FF FF FF")};
    VirtualLock& lock = locks.At(Com3);
    const std::string profile = journal.Write("other.json", R"({"device_word": 66, "t1": 77})");

    const CliOutcome refused = RunCommandLine({"write", "--from", profile, "--json"});

    EXPECT_EQ(refused.exitCode, ExitUsage);
    EXPECT_NE(refused.err.find("słowo urządzenia: w pliku 0x0042, w Zamku 0x0041"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(lock.Path()), std::string::npos) << refused.err;
    EXPECT_NE(refused.out.find(R"("exit": 2)"), std::string::npos) << "--json: the error on stdout: " << refused.out;
    EXPECT_EQ(CommandsReceived(lock), std::vector<std::uint8_t>{CmdIdentify});
    EXPECT_EQ(journal.Records().back().outcome, Outcome::Refused);

    const CliOutcome overridden = RunCommandLine({"write", "--from", profile, "--other-lock"});
    EXPECT_EQ(overridden.exitCode, ExitOk) << overridden.err;
    EXPECT_EQ(lock.State().settings[T1Byte], 77);
    EXPECT_TRUE(journal.Records().back().checksOverridden);
}

// ---- what a write leaves alone ----

struct BitsCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* stored;
};

void PrintTo(const BitsCase& bitsCase, std::ostream* out)
{
    *out << bitsCase.name;
}

class CliWriteBitsTest : public ::testing::TestWithParam<BitsCase> {};

// A field given changes its own bits; a flag bit, an N out of range and bytes 5-7 the lock
// holds stay as they are.
TEST_P(CliWriteBitsTest, ChangesOnlyTheGivenFields)
{
    const TempJournal journal;
    LocksOnPorts locks{Com3, LockHolding("83 28 3C 12 05 FF FF FF")};

    EXPECT_EQ(RunCommandLine(GetParam().arguments).exitCode, ExitOk);

    EXPECT_EQ(HexBytes(locks.At(Com3).State().settings), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliWriteBitsTest,
    ::testing::Values(BitsCase{"T1", {"write", "--t1", "50"}, "83 32 3C 12 05 FF FF FF"},
                      BitsCase{"DoorSensorClosed", {"write", "--door-sensor-closed"}, "82 28 3C 12 05 FF FF FF"},
                      BitsCase{"PresenceNo", {"write", "--presence-no"}, "81 28 3C 12 05 FF FF FF"},
                      BitsCase{"N", {"write", "--n", "2"}, "83 28 3C 12 02 FF FF FF"}),
    [](const auto& info) { return std::string(info.param.name); });

// A restore writes back the bytes the record read, as they were.
TEST(CliRestoreBytes, AreTheRecordsAsRead)
{
    const TempJournal journal;
    LocksOnPorts locks{Com3, LockHolding("07 28 3C 12 07 00 00 00")};
    ASSERT_EQ(RunCommandLine({"write", "--t1", "50"}).exitCode, ExitOk);
    EXPECT_EQ(HexBytes(locks.At(Com3).State().settings), "07 32 3C 12 07 00 00 00");

    EXPECT_EQ(RunCommandLine({"restore", LastId(journal)}).exitCode, ExitOk);

    EXPECT_EQ(HexBytes(locks.At(Com3).State().settings), "07 28 3C 12 07 00 00 00");
}

struct OlderLockCase {
    const char* name;
    const char* holds;  // the settings of the lock, now on an older firmware, at the restore
    int exitCode;
};

void PrintTo(const OlderLockCase& row, std::ostream* out)
{
    *out << row.name;
}

class CliRestoreOntoAnOlderLockTest : public ::testing::TestWithParam<OlderLockCase> {};

// A lock due for an upgrade is checked on its old firmware: the record's own lock is upgraded
// and gets its settings back; another one is left as it was found, firmware and all.
TEST_P(CliRestoreOntoAnOlderLockTest, IsToldApartBeforeTheUpgrade)
{
    const TempJournal journal;
    VirtualLockOptions options = LockAtVersion(ImageVersion());
    options.state = LockHolding("00 28 3C 12 01 FF FF FF").state;
    LocksOnPorts locks{Com3, options};
    VirtualLock& lock = locks.At(Com3);
    ASSERT_EQ(RunCommandLine({"write", "--t1", "50"}).exitCode, ExitOk);
    VirtualLockState older = lock.State();
    older.version = 1;
    const auto holds = Bytes(GetParam().holds);
    std::copy(holds.begin(), holds.end(), older.settings.begin());
    lock.SetState(older);
    lock.ClearFrames();

    const CliOutcome outcome = RunCommandLine({"restore", LastId(journal)});

    EXPECT_EQ(outcome.exitCode, GetParam().exitCode) << outcome.err;
    if (GetParam().exitCode == ExitOk) {
        EXPECT_TRUE(lock.Upgrade().matchesImage);
        EXPECT_EQ(HexBytes(lock.State().settings), "00 28 3C 12 01 FF FF FF");
        return;
    }
    EXPECT_EQ(CommandsReceived(lock), (std::vector<std::uint8_t>{CmdIdentify, CmdReadSettings}))
        << "neither an upgrade frame nor a write";
    EXPECT_EQ(lock.State(), older);
    EXPECT_NE(outcome.err.find("t1: w zapisie 50, w Zamku 5"), std::string::npos) << outcome.err;
    const Journal::Record last = journal.Records().back();
    EXPECT_EQ(last.outcome, Outcome::Refused);
    EXPECT_EQ(HexBytes(*last.settingsRead), GetParam().holds);
}

INSTANTIATE_TEST_SUITE_P(Cli, CliRestoreOntoAnOlderLockTest,
                         ::testing::Values(OlderLockCase{"TheRecordsLock", "00 32 3C 12 01 FF FF FF", ExitOk},
                                           OlderLockCase{"AnotherLock", "01 05 06 07 02 FF FF FF", ExitUsage}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a record without card fingerprints ----

struct UnkeyedCase {
    const char* name;
    bool keyMendedBeforeTheRestore;
    const char* why;  // what the restore says of the missing fingerprints
};

void PrintTo(const UnkeyedCase& row, std::ostream* out)
{
    *out << row.name;
}

class CliRestoreWithoutFingerprintsTest : public ::testing::TestWithParam<UnkeyedCase> {};

// A card key that others may read is not used (as on a file system without owners): the write
// says that its record has no fingerprints, and the record cannot tell its lock from another.
TEST_P(CliRestoreWithoutFingerprintsTest, IsRefusedUnlessOverriddenAndSaysWhy)
{
    const TempJournal journal;
    const std::string key = journal.Write("card-key", std::string(Journal::CardKeyBytes, 'k'));
    ASSERT_EQ(chmod(key.c_str(), 0644), 0);
    LocksOnPorts locks{Com3, LockHolding("00 28 3C 12 01 FF FF FF")};
    VirtualLock& lock = locks.At(Com3);
    const CliOutcome write = RunCommandLine({"write", "--t1", "50"});
    ASSERT_EQ(write.exitCode, ExitOk) << write.err;
    EXPECT_NE(write.err.find("zapis dziennika bez odcisków kart serwisowych, klucza kart nie można użyć: " + key),
              std::string::npos)
        << write.err;
    EXPECT_NE(write.err.find("(tryb 0644)"), std::string::npos) << write.err;
    const VirtualLockState asWritten = lock.State();
    const Journal::Record written = journal.Records().back();
    EXPECT_EQ(written.card1, "");
    EXPECT_EQ(written.card2, "");
    if (GetParam().keyMendedBeforeTheRestore) {
        ASSERT_EQ(chmod(key.c_str(), 0600), 0);
    }
    AnotherLockOfTheModel(lock);
    const VirtualLockState another = lock.State();
    lock.ClearFrames();

    const CliOutcome refused = RunCommandLine({"restore", written.id});

    EXPECT_EQ(refused.exitCode, ExitUsage);
    EXPECT_EQ(refused.err.rfind("kasetron-cli: zapis " + written.id + " nie ma odcisków kart serwisowych (", 0), 0u)
        << refused.err;
    EXPECT_NE(refused.err.find(GetParam().why), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--other-lock zapisze mimo to"), std::string::npos) << refused.err;
    EXPECT_TRUE(lock.Frames().empty()) << "no port opened";
    EXPECT_EQ(lock.State(), another);

    // The lock the record left, and yet the cards could not be checked: an override all the same.
    lock.SetState(asWritten);
    const CliOutcome overridden = RunCommandLine({"restore", written.id, "--other-lock"});
    EXPECT_EQ(overridden.exitCode, ExitOk) << overridden.err;
    EXPECT_EQ(HexBytes(lock.State().settings), "00 28 3C 12 01 FF FF FF");
    EXPECT_TRUE(journal.Records().back().checksOverridden);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliRestoreWithoutFingerprintsTest,
    ::testing::Values(UnkeyedCase{"KeyStillUnusable", false, "klucza kart nie można użyć: "},
                      UnkeyedCase{"KeyMendedSince", true, "klucza kart nie można było użyć, gdy go zapisano"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- after an upgrade ----

// Two tools, two adapters: the lock on COM3 was held by the other tool while this one looked,
// so this one found and upgraded the older lock on COM5; by the time it comes back, COM3 is
// free. The write goes to the lock that was upgraded, or to none.
class CliUpgradeBesideAnotherLock : public ::testing::TestWithParam<bool> {};

TEST_P(CliUpgradeBesideAnotherLock, TheWriteGoesToTheUpgradedLockOrToNone)
{
    const bool comesBack = GetParam();
    const TempJournal journal;
    RS232 otherTool;
    VirtualLockOptions older = LockAwaitingUpgrade(BuiltInImage());
    older.onUpgradeFinished = [&otherTool](const UpgradeRecord&) { otherTool.ClosePort(); };
    LocksOnPorts locks({{Com3, LockHolding("00 28 3C 12 01 FF FF FF")}, {Com5, older}});
    if (!comesBack)
        locks.At(Com5).AddFault(SilentAfterTheFirstIdentification());
    ASSERT_TRUE(otherTool.OpenPort(Com3, LockBaud, LockLineOptions, LockFlowOptions, LockQueueBytes, LockQueueBytes));

    const CliOutcome outcome = RunCommandLine({"write", "--t1", "99"});

    EXPECT_TRUE(locks.At(Com3).Frames().empty()) << "the lock on COM3 was not the one identified";
    EXPECT_TRUE(locks.At(Com5).Upgrade().matchesImage);
    const auto records = journal.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].action, Action::Upgrade);
    EXPECT_EQ(records[0].port, Com5);
    EXPECT_EQ(records[1].port, Com5);
    if (comesBack) {
        EXPECT_EQ(outcome.exitCode, ExitOk) << outcome.err;
        EXPECT_EQ(locks.At(Com5).State().settings[T1Byte], 99);
        EXPECT_EQ(records[0].outcome, Outcome::Done);
        EXPECT_EQ(records[1].outcome, Outcome::Done);
    } else {
        EXPECT_EQ(outcome.exitCode, ExitCommError) << outcome.err;
        EXPECT_EQ(records[0].outcome, Outcome::NoLock);
        EXPECT_EQ(records[1].outcome, Outcome::CommError);
        EXPECT_EQ(records[1].step, "read");
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, CliUpgradeBesideAnotherLock, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ComesBack" : "SilentAfterIt"; });

// An identify or a read after an upgrade the lock did not come back from: the upgrade took the
// whole image (no_lock, not a flash that broke off), the identify found no lock, the read
// could not be sent.
struct SilentCase {
    const char* operation;
    int exitCode;
    Outcome outcome;
    const char* step;
};

void PrintTo(const SilentCase& silentCase, std::ostream* out)
{
    *out << silentCase.operation;
}

class CliUpgradeNotBackTest : public ::testing::TestWithParam<SilentCase> {};

TEST_P(CliUpgradeNotBackTest, IsJournalledAsItWent)
{
    const TempJournal journal;
    LocksOnPorts locks{Com3, LockAwaitingUpgrade(BuiltInImage())};
    locks.At(Com3).AddFault(SilentAfterTheFirstIdentification());

    EXPECT_EQ(RunCommandLine({GetParam().operation}).exitCode, GetParam().exitCode);

    const auto records = journal.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].action, Action::Upgrade);
    EXPECT_EQ(records[0].outcome, Outcome::NoLock);
    EXPECT_EQ(records[0].step, "");
    EXPECT_EQ(records[0].blocksSent, records[0].blockCount);
    EXPECT_FALSE(records[0].firmwareAfter);
    EXPECT_EQ(records[1].outcome, GetParam().outcome);
    EXPECT_EQ(records[1].step, GetParam().step);
}

INSTANTIATE_TEST_SUITE_P(Cli, CliUpgradeNotBackTest,
                         ::testing::Values(SilentCase{"identify", ExitNoLock, Outcome::NoLock, ""},
                                           SilentCase{"read", ExitCommError, Outcome::CommError, "read"}),
                         [](const auto& info) { return std::string(info.param.operation); });

// ---- the record before the first frame that changes the lock ----

// Read at the moment the lock receives the upgrade's header and the write: the journal already
// says what is under way, so a run killed there leaves "przerwano" with what it knew.
TEST(CliJournalBeforeTheFrame, AnUpgradeAndAWriteAreOnTheDiskBeforeTheyAreSent)
{
    const TempJournal journal;
    std::vector<Journal::Record> atHeader;
    std::vector<Journal::Record> atWrite;
    VirtualLockOptions older = LockAwaitingUpgrade(BuiltInImage());
    older.onFrame = [&](const ReceivedFrame& frame) {
        if (frame.bytes.size() <= 2)
            return;
        if (frame.bytes[2] == CmdUpgradeStart)
            atHeader = journal.Records();
        if (frame.bytes[2] == CmdWriteSettings)
            atWrite = journal.Records();
    };
    LocksOnPorts locks{Com3, older};

    ASSERT_EQ(RunCommandLine({"write", "--t1", "50"}).exitCode, ExitOk);

    ASSERT_EQ(atHeader.size(), 1u);
    EXPECT_EQ(atHeader[0].action, Action::Upgrade);
    EXPECT_EQ(atHeader[0].outcome, Outcome::Interrupted);
    EXPECT_EQ(atHeader[0].blocksSent, std::nullopt) << "a run killed outright leaves no count";
    EXPECT_EQ(atHeader[0].blockCount, BlockCount(BuiltInImage()));
    ASSERT_EQ(atWrite.size(), 2u);
    EXPECT_EQ(atWrite[0].outcome, Outcome::Done) << "the upgrade was complete before the write";
    EXPECT_EQ(atWrite[1].outcome, Outcome::Interrupted);
    EXPECT_EQ(atWrite[1].step, "write");
    EXPECT_EQ(HexBytes(*atWrite[1].settingsRead), "00 28 3C 12 01 FF FF FF");
    EXPECT_EQ(HexBytes(*atWrite[1].settingsWritten), "00 32 3C 12 01 FF FF FF");
    const auto records = journal.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].id, atWrite[1].id);
    EXPECT_EQ(records[1].outcome, Outcome::Done);
}

// kasetron-cli run as a program of its own, sent `signal` when the lock receives the first
// frame `at` picks (no signal: 0, it runs to its end).
class SignalAtFrame {
public:
    SignalAtFrame(int signal, std::function<bool(const ReceivedFrame&)> at) : signal(signal), at(std::move(at)) {}

    // The lock's options, with the signal armed.
    VirtualLockOptions Arm(VirtualLockOptions options)
    {
        options.onFrame = [this](const ReceivedFrame& frame) {
            if (signal != 0 && at(frame) && !sent.exchange(true))
                kill(child.load(), signal);
        };
        return options;
    }

    // Runs kasetron-cli with `arguments` and waits for its end: ended by the signal, or, with
    // none, exited with ExitOk.
    ::testing::AssertionResult Run(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), KASETRON_CLI_PROGRAM);
        const pid_t started = SpawnQuiet(arguments);
        if (started <= 0)
            return ::testing::AssertionFailure() << "not started";
        child = started;
        int status = 0;
        if (waitpid(started, &status, 0) != started)
            return ::testing::AssertionFailure() << "no child to wait for";
        const bool asExpected = signal != 0 ? WIFSIGNALED(status) && WTERMSIG(status) == signal
                                            : WIFEXITED(status) && WEXITSTATUS(status) == ExitOk;
        return asExpected ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "status " << status;
    }

private:
    int signal;
    std::function<bool(const ReceivedFrame&)> at;
    std::atomic<pid_t> child{-1};
    std::atomic<bool> sent{false};
};

std::function<bool(const ReceivedFrame&)> Command(std::uint8_t command)
{
    return [command](const ReceivedFrame& frame) { return frame.bytes.size() > 2 && frame.bytes[2] == command; };
}

// The journal holds one record, of an action cut off at `step` on COM3.
void ExpectOneCutOff(const TempJournal& journal, Action action, const char* step)
{
    const auto records = journal.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].action, action);
    EXPECT_EQ(records[0].outcome, Outcome::Interrupted);
    EXPECT_EQ(records[0].step, step);
    EXPECT_EQ(records[0].port, Com3);
}

// kasetron-cli killed during an upgrade: the journal's last line of the upgrade says it was cut
// off, and after how many blocks when the run saw its end coming (SIGTERM, Ctrl+C, a closed
// terminal). Killed outright, it cannot say: the count is unknown, and every reader shows it so.
constexpr std::uint16_t BlockWhenKilled = 3;

struct KilledCase {
    int signal;
    std::optional<std::uint16_t> blocksSent;
    const char* shown;  // in the table and the CSV
    const char* json;
};

void PrintTo(const KilledCase& row, std::ostream* out)
{
    *out << sigabbrev_np(row.signal);
}

class CliKilledDuringAnUpgradeTest : public ::testing::TestWithParam<KilledCase> {};

TEST_P(CliKilledDuringAnUpgradeTest, LeavesTheUpgradeInterruptedWithWhatItKnew)
{
    const TempJournal journal;
    SignalAtFrame killer(GetParam().signal, [](const ReceivedFrame& frame) {
        return Command(CmdUpgradeBlock)(frame) && frame.bytes[3] == BlockWhenKilled;
    });
    LocksOnPorts locks{Com3, killer.Arm(LockAwaitingUpgrade(BuiltInImage()))};

    EXPECT_TRUE(killer.Run({"write", "--t1", "50"}));

    EXPECT_FALSE(Received(locks.At(Com3), CmdWriteSettings));
    ExpectOneCutOff(journal, Action::Upgrade, "upgrade");
    const Journal::Record upgrade = journal.Records().front();
    EXPECT_EQ(upgrade.blocksSent, GetParam().blocksSent);
    EXPECT_EQ(upgrade.blockCount, BlockCount(BuiltInImage()));
    const std::string shown = std::string("przerwano (upgrade, ") + GetParam().shown + ")";
    EXPECT_NE(RunCommandLine({"journal"}).out.find(shown), std::string::npos) << shown;
    EXPECT_NE(RunCommandLine({"journal", "--csv"}).out.find(";" + shown + ";"), std::string::npos) << shown;
    EXPECT_NE(RunCommandLine({"journal", "--json"}).out.find(GetParam().json), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliKilledDuringAnUpgradeTest,
    ::testing::Values(KilledCase{SIGTERM, BlockWhenKilled, "blok 3/14", R"("blocks_sent":3,"block_count":14)"},
                      KilledCase{SIGINT, BlockWhenKilled, "blok 3/14", R"("blocks_sent":3,"block_count":14)"},
                      KilledCase{SIGHUP, BlockWhenKilled, "blok 3/14", R"("blocks_sent":3,"block_count":14)"},
                      KilledCase{SIGKILL, std::nullopt, "blok ?/14", R"("blocks_sent":null,"block_count":14)"}),
    [](const auto& info) { return std::string(sigabbrev_np(info.param.signal)); });

// After an upgrade that worked, neither the run's own end nor a signal during the action that
// follows makes the upgrade read as cut off: its record is complete, and the last words that
// stood for it are withdrawn.
class CliAfterACompleteUpgradeTest : public ::testing::TestWithParam<int> {};

TEST_P(CliAfterACompleteUpgradeTest, TheUpgradeStaysDone)
{
    const TempJournal journal;
    SignalAtFrame killer(GetParam(), Command(CmdReadSettings));
    LocksOnPorts locks{Com3, killer.Arm(LockAwaitingUpgrade(BuiltInImage()))};

    EXPECT_TRUE(killer.Run({"read"}));

    ASSERT_TRUE(locks.At(Com3).Upgrade().matchesImage);
    // The upgrade's lines as the file holds them: its start, then its end, and nothing after.
    std::vector<Journal::Record> upgradeLines;
    std::istringstream lines(journal.Text());
    for (std::string line; std::getline(lines, line);) {
        const auto record = Journal::RecordFromLine(line);
        if (record && record->action == Action::Upgrade)
            upgradeLines.push_back(*record);
    }
    ASSERT_EQ(upgradeLines.size(), 2u) << journal.Text();
    EXPECT_EQ(upgradeLines[0].outcome, Outcome::Interrupted);
    EXPECT_EQ(upgradeLines[1].outcome, Outcome::Done);
    EXPECT_EQ(upgradeLines[1].firmwareAfter, ImageVersion());
}

INSTANTIATE_TEST_SUITE_P(Cli, CliAfterACompleteUpgradeTest, ::testing::Values(0, SIGTERM), [](const auto& info) {
    return info.param == 0 ? std::string("EndsByItself") : std::string(sigabbrev_np(info.param));
});

// kasetron-cli killed outright while the lock is told to take new service cards: the lock may
// take them, and the journal says that an enrolment began.
TEST(CliKilledDuringEnrolment, LeavesTheEnrolmentInterrupted)
{
    const TempJournal journal;
    SignalAtFrame killer(SIGKILL, Command(CmdEnableCardEnrolment));
    LocksOnPorts locks{Com3, killer.Arm({})};

    EXPECT_TRUE(killer.Run({"enrol-cards"}));

    ExpectOneCutOff(journal, Action::Enrol, "enrol");
    EXPECT_NE(RunCommandLine({"journal"}).out.find("przerwano (enrol)"), std::string::npos);
}

// ---- the read-back ----

TEST(CliReadBackAllBytes, BytesFiveToSevenKeptOtherwiseAreACommunicationError)
{
    const TempJournal journal;
    VirtualLockOptions options;
    options.state.storedOnWrite = {0x00, 0x28, 0x3C, 0x12, 0x01, 0x00, 0x00, 0x00};
    LocksOnPorts locks{Com3, options};

    const CliOutcome outcome = RunCommandLine({"standard"});

    EXPECT_EQ(outcome.exitCode, ExitCommError);
    EXPECT_NE(outcome.err.find("bajty: wysłano 00 28 3C 12 01 FF FF FF, w Zamku 00 28 3C 12 01 00 00 00"),
              std::string::npos)
        << outcome.err;
    EXPECT_EQ(journal.Records().back().step, "verify");
}

TEST(CliReadBackFailed, SaysTheWriteWasAcknowledgedAndWhatWasSent)
{
    const TempJournal journal;
    LocksOnPorts locks{Com3, {}};
    VirtualLockFault silentReadBack;
    silentReadBack.kind = VirtualLockFaults::Kind::Silence;
    silentReadBack.command = CmdReadSettings;
    silentReadBack.skip = 1;
    silentReadBack.count = Attempts;
    locks.At(Com3).AddFault(silentReadBack);

    const CliOutcome outcome = RunCommandLine({"write", "--t1", "50"});

    EXPECT_EQ(outcome.exitCode, ExitCommError);
    EXPECT_NE(outcome.err.find("Zamek potwierdził zapis, odczyt kontrolny się nie powiódł.\n"
                               "Wysłano: 00 32 3C 12 01 FF FF FF\n"),
              std::string::npos)
        << outcome.err;
    EXPECT_EQ(journal.Records().back().step, "verify");
}

// ---- cards and the action a record names ----

// The cards open the room: no run leaves either number in the journal, in any form.
TEST(CliJournalCards, NeitherCardNumberIsInTheJournal)
{
    const TempJournal journal;
    VirtualLockOptions options;
    options.state = LockWithSampleRecords();
    LocksOnPorts locks{Com3, options};
    const std::string profile = journal.Write("lock.json", R"({"t1": 30})");

    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"read"}, {"write", "--t1", "50"}, {"standard"}, {"compare", profile}}) {
        EXPECT_LE(RunCommandLine(arguments).exitCode, ExitDiffers);
    }

    const std::string text = journal.Text();
    for (const CardRecord& card : {options.state.card1, options.state.card2}) {
        std::string digits = HexBytes(card);
        std::erase(digits, ' ');
        for (const std::string& number : {CardToHex(card), HexBytes(card), digits})
            EXPECT_EQ(text.find(number), std::string::npos) << number;
    }
    const auto records = journal.Records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[3].action, Action::Read) << "compare reads the lock";
    EXPECT_TRUE(records[3].settingsRead);
}

}  // namespace
