// Replays every kept fuzz input (the seed corpora and the regressions, each a finding once
// fixed) through the same target functions as the fuzzers, checks that the seeds reach the
// outcome they were written for, and pins down the memory line the targets stand on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzTargets.h"
#include "MemoryLine.h"
#include "SerialOs.h"

namespace {

namespace fs = std::filesystem;

const fs::path FuzzDir = KASETRON_FUZZ_DIR;

Bytes ReadInput(const fs::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

struct KeptInput {
    std::string target;
    fs::path file;
};

// Within the fuzz folder, so that a test's name is the same in every checkout.
void PrintTo(const KeptInput& kept, std::ostream* out)
{
    *out << kept.target << ": " << kept.file.lexically_relative(FuzzDir).generic_string();
}

std::vector<KeptInput> KeptInputs()
{
    std::vector<KeptInput> inputs;
    for (const FuzzTarget& target : FuzzTargets) {
        for (const char* kind : {"corpus", "regressions"}) {
            const fs::path folder = FuzzDir / kind / target.name;
            if (!fs::is_directory(folder))
                continue;
            std::vector<fs::path> files;
            for (const auto& entry : fs::directory_iterator(folder)) {
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());
            for (const auto& file : files)
                inputs.push_back({std::string(target.name), file});
        }
    }
    return inputs;
}

// "corpus" or "regressions".
std::string KindOf(const KeptInput& kept)
{
    return kept.file.parent_path().parent_path().filename().string();
}

// A test name gtest accepts: letters, digits and underscores.
std::string TestNameOf(std::string text)
{
    std::replace_if(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) == 0; },
                    '_');
    return text;
}

std::string KeptInputName(const ::testing::TestParamInfo<KeptInput>& info)
{
    return TestNameOf(info.param.target + "_" + KindOf(info.param) + "_" + info.param.file.filename().string());
}

Outcome RunTarget(const std::string& target, const Bytes& input)
{
    const FuzzTarget* const found = FindFuzzTarget(target);
    if (found == nullptr)
        throw BrokenInvariant("no fuzz target named " + target);
    return found->run(input);
}

class KeptInputTest : public ::testing::TestWithParam<KeptInput> {};

TEST_P(KeptInputTest, KeepsEveryInvariant)
{
    const KeptInput& kept = GetParam();
    try {
        RunTarget(kept.target, ReadInput(kept.file));
    } catch (const BrokenInvariant& broken) {
        FAIL() << kept.file << ": " << broken.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, KeptInputTest, ::testing::ValuesIn(KeptInputs()), KeptInputName);

// A seed and the outcome it was written to reach, from seed-outcomes.txt (written with the
// seeds by make-seeds.py): "<target>/<seed> done|refused|commerr".
struct SeedCase {
    std::string target;
    std::string seed;
    std::string outcome;
};

void PrintTo(const SeedCase& seedCase, std::ostream* out)
{
    *out << seedCase.target << "/" << seedCase.seed << " " << seedCase.outcome;
}

std::vector<SeedCase> SeedCases()
{
    std::vector<SeedCase> cases;
    std::ifstream list(FuzzDir / "seed-outcomes.txt");
    std::string path;
    std::string outcome;
    while (list >> path >> outcome) {
        const auto slash = path.find('/');
        cases.push_back({path.substr(0, slash), slash == std::string::npos ? "" : path.substr(slash + 1), outcome});
    }
    return cases;
}

std::string OutcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Done: return "done";
    case Outcome::Refused: return "refused";
    case Outcome::CommErr: return "commerr";
    }
    return "?";
}

std::string SeedTestName(const ::testing::TestParamInfo<SeedCase>& info)
{
    return TestNameOf(info.param.target + "_" + info.param.seed);
}

class SeedOutcomeTest : public ::testing::TestWithParam<SeedCase> {};

// A harness that never let a reply through would keep every invariant; the seeds must reach
// the outcomes they were written for.
TEST_P(SeedOutcomeTest, ReachesItsOutcome)
{
    const SeedCase& seedCase = GetParam();
    const fs::path file = FuzzDir / "corpus" / seedCase.target / seedCase.seed;
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_EQ(OutcomeName(RunTarget(seedCase.target, ReadInput(file))), seedCase.outcome);
}

INSTANTIATE_TEST_SUITE_P(Fuzz, SeedOutcomeTest, ::testing::ValuesIn(SeedCases()), SeedTestName);

// Every seed says what it is for: a seed without an outcome would only be replayed.
TEST(SeedOutcomes, NameEverySeed)
{
    std::vector<std::string> listed;
    for (const SeedCase& seedCase : SeedCases())
        listed.push_back(seedCase.target + "/" + seedCase.seed);
    std::vector<std::string> seeds;
    for (const KeptInput& kept : KeptInputs()) {
        if (KindOf(kept) == "corpus")
            seeds.push_back(kept.target + "/" + kept.file.filename().string());
    }
    std::sort(listed.begin(), listed.end());
    std::sort(seeds.begin(), seeds.end());
    EXPECT_EQ(listed, seeds);
}

// The memory line itself: bursts, silences, faults and the calls it refuses.
class MemoryLineTest : public ::testing::Test {
protected:
    SerialOs::PortHandle OpenReady(int port)
    {
        const SerialOs::PortHandle handle = SerialOs::OpenDevice(port);
        EXPECT_TRUE(SerialOs::ConfigureLine(handle, {}));
        EXPECT_TRUE(SerialOs::SetTimeouts(handle, {}));
        return handle;
    }

    static Bytes ReadUpTo(SerialOs::PortHandle handle, std::size_t count)
    {
        Bytes buffer(count);
        buffer.resize(SerialOs::ReadWithDeadline(handle, buffer));
        return buffer;
    }
};

TEST_F(MemoryLineTest, ReadsStopAtASilenceAndTheNextStartsAfterIt)
{
    const Bytes script{3, 'a', 'b', 'c', 2, 'd', 'e', 0, 5, 'f'};
    MemoryLine::Reset(script);
    const auto handle = OpenReady(1);
    EXPECT_EQ(ReadUpTo(handle, 2), (Bytes{'a', 'b'}));
    EXPECT_EQ(ReadUpTo(handle, 2), (Bytes{'c'}));       // runs into the silence
    EXPECT_EQ(ReadUpTo(handle, 2), (Bytes{'d', 'e'}));  // all it asked for: the silence stays
    EXPECT_EQ(ReadUpTo(handle, 2), Bytes{});            // waits out that silence
    EXPECT_EQ(ReadUpTo(handle, 2), Bytes{});            // and the empty burst's
    EXPECT_EQ(ReadUpTo(handle, 4), (Bytes{'f'}));       // a burst cut off by the script's end
    EXPECT_EQ(ReadUpTo(handle, 4), Bytes{});
    EXPECT_TRUE(MemoryLine::Recorded().misuse.empty());
}

TEST_F(MemoryLineTest, PortsOpenAsTheFaultsSay)
{
    MemoryLine::Faults faults;
    faults.presentPorts = 0b110;
    faults.unconfigurablePorts = 0b100;
    MemoryLine::Reset({}, faults);
    EXPECT_EQ(SerialOs::OpenDevice(1), SerialOs::InvalidHandle);
    const auto com3 = SerialOs::OpenDevice(3);
    ASSERT_NE(com3, SerialOs::InvalidHandle);
    EXPECT_FALSE(SerialOs::ConfigureLine(com3, {}));
    SerialOs::CloseDevice(com3);
    const auto com2 = OpenReady(2);
    EXPECT_NE(com2, com3);  // a new handle for every open
    EXPECT_EQ(MemoryLine::Recorded().openPort, 2);
    EXPECT_TRUE(MemoryLine::Recorded().misuse.empty());
}

TEST_F(MemoryLineTest, TheChosenWriteComesOutShort)
{
    MemoryLine::Faults faults;
    faults.shortWrite = 2;
    MemoryLine::Reset({}, faults);
    const auto handle = OpenReady(1);
    const Bytes request{1, 2, 3, 4, 5};
    EXPECT_EQ(SerialOs::WriteWithDeadline(handle, request), 5u);
    EXPECT_EQ(SerialOs::WriteWithDeadline(handle, request), 2u);
    EXPECT_EQ(MemoryLine::Recorded().events.back().bytes, (Bytes{1, 2}));
}

TEST_F(MemoryLineTest, CallsTheLockLinkMustNeverMakeAreMisuse)
{
    MemoryLine::Reset({});
    const auto first = SerialOs::OpenDevice(1);
    Bytes buffer(2);
    SerialOs::ReadWithDeadline(first, buffer);  // before the line was set up
    SerialOs::OpenDevice(2);                    // a second device at once
    SerialOs::CloseDevice(first);               // no longer the open one
    SerialOs::WriteWithDeadline(SerialOs::InvalidHandle, buffer);
    EXPECT_EQ(MemoryLine::Recorded().misuse.size(), 4u);
}

}  // namespace
