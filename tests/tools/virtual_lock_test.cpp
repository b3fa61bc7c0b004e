// The virtual lock, seen from the tool's side of its pseudo-terminal with plain POSIX calls:
// what it answers, what it refuses, how its scripted faults look on the wire, and the
// program around it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AdapterHold.h"
#include "FaultText.h"
#include "LineSpeed.h"
#include "LockFixture.h"
#include "LockFrames.h"
#include "VirtualLock.h"

// Drives a VirtualLock through its pseudo-terminal and compares its replies, its list of received
// frames and its state with fixed expected bytes. VirtualLockTest::StartLock starts the lock and
// then opens a ToolSide on its path; Exchange frames a payload, writes it and reads one reply by
// its length field. The lock works alongside the test, so tests wait for a reply or a recorded
// frame before they look at its state. AdapterHold, ReceivedAtSpeed, ParseFault and PortsValue are
// also called directly, without a pty. The last part spawns the program and checks its output,
// exit codes and link through pipes and signals.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using VirtualLockFaults::Kind;

// Reads as length 000A = 10, high byte first and counting itself and the CRC, then type 08E8,
// device word 0041 and version 0002, each low byte first, then two CRC bytes. These are the values
// of a lock started with default options.
constexpr const char* IdentifyReply = "00 0A E8 08 41 00 02 00 09 BE";
// Length 5 is the shortest frame there is: two length bytes, one code byte, two CRC bytes.
constexpr const char* AckReply = "00 05 06 F2 92";
constexpr const char* NakReply = "00 05 15 B3 5F";
// An upper bound for replies that should come, so a broken lock fails a test instead of hanging
// it. Reads return as soon as they have their bytes, so passing tests do not pay for it.
constexpr std::chrono::milliseconds ReplyWait = 3000ms;
// An unpaced lock answers at once: a line quiet this long has nothing more to come.
constexpr std::chrono::milliseconds QuietLine = 200ms;

std::chrono::steady_clock::time_point DeadlineIn(std::chrono::milliseconds timeout)
{
    return std::chrono::steady_clock::now() + timeout;
}

int MsLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The tool's end of the pty.
class ToolSide {
public:
    // O_NOCTTY keeps the pty from becoming the test program's controlling terminal. O_NONBLOCK
    // lets Write and ReadSome do their waiting in poll, where a deadline applies. When open fails
    // fd_ is -1, which StartLock checks through Fd().
    explicit ToolSide(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~ToolSide()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // The descriptor has one owner; a copy would close it a second time.
    ToolSide(const ToolSide&) = delete;
    ToolSide& operator=(const ToolSide&) = delete;

    int Fd() const { return fd_; }

    // Raw, at `speed`, as the tool sets up its port.
    bool SetLine(speed_t speed) const
    {
        termios line{};
        if (tcgetattr(fd_, &line) != 0) {
            return false;
        }
        cfmakeraw(&line);
        return cfsetispeed(&line, speed) == 0 && cfsetospeed(&line, speed) == 0 && tcsetattr(fd_, TCSANOW, &line) == 0;
    }

    // Writes the whole span, however many pieces the pty takes it in, and polls only when a write
    // gives nothing. The wait starts afresh each time, so ReplyWait limits one stall and not the
    // whole transfer. The function returns void because ASSERT_EQ needs that; a failed assertion
    // leaves only this function, and the caller runs on.
    void Write(std::span<const std::uint8_t> bytes) const
    {
        while (!bytes.empty()) {
            const ssize_t written = write(fd_, bytes.data(), bytes.size());
            if (written > 0) {
                bytes = bytes.subspan(static_cast<std::size_t>(written));
                continue;
            }
            pollfd out{fd_, POLLOUT, 0};
            ASSERT_EQ(poll(&out, 1, MsLeft(DeadlineIn(ReplyWait))), 1) << "the lock stopped reading";
        }
    }

    // Reads until `count` bytes are in, the line hangs up or the timeout passes.
    std::vector<std::uint8_t> Read(std::size_t count, std::chrono::milliseconds timeout = ReplyWait) const
    {
        std::vector<std::uint8_t> bytes;
        const auto deadline = DeadlineIn(timeout);
        while (bytes.size() < count && ReadSome(bytes, count - bytes.size(), deadline)) {
        }
        return bytes;
    }

    // Everything that comes until the line has been quiet for QuietLine.
    std::vector<std::uint8_t> ReadUntilQuiet() const
    {
        std::vector<std::uint8_t> bytes;
        while (ReadSome(bytes, SIZE_MAX, DeadlineIn(QuietLine))) {
        }
        return bytes;
    }

    // Reads until what came ends with `suffix`; everything read, suffix included.
    std::vector<std::uint8_t> ReadThrough(std::span<const std::uint8_t> suffix) const
    {
        std::vector<std::uint8_t> bytes;
        const auto deadline = DeadlineIn(ReplyWait);
        while (!EndsWith(bytes, suffix) && ReadSome(bytes, 1, deadline)) {
        }
        return bytes;
    }

    // One reply frame as its length field announces it.
    std::vector<std::uint8_t> ReadReply() const
    {
        // The length field counts its own two bytes, so 00 0A leaves 10 - 2 = 8 bytes to read and
        // an ACK's 00 05 leaves 3. A reply cut short comes back short after ReplyWait. Spoiled
        // replies have no length to go by, so the fault tests read those with Read or
        // AnswerBeforeIdentify.
        std::vector<std::uint8_t> reply = Read(2);
        if (reply.size() == 2) {
            const std::vector<std::uint8_t> rest = Read(((std::size_t{reply[0]} << 8) | reply[1]) - 2);
            reply.insert(reply.end(), rest.begin(), rest.end());
        }
        return reply;
    }

    // Sends one request and waits for its reply. Use it only where a reply is due: a silent lock
    // costs the full ReplyWait and gives an empty vector.
    std::vector<std::uint8_t> Exchange(std::span<const std::uint8_t> request) const
    {
        Write(request);
        return ReadReply();
    }

private:
    // The size is compared first because the iterator arithmetic would otherwise step before the
    // start of the vector.
    static bool EndsWith(const std::vector<std::uint8_t>& bytes, std::span<const std::uint8_t> suffix)
    {
        return bytes.size() >= suffix.size() && std::equal(suffix.begin(), suffix.end(), bytes.end() - static_cast<std::ptrdiff_t>(suffix.size()));
    }

    // Reads at most `most` bytes, never more than the caller asked for.
    bool ReadSome(std::vector<std::uint8_t>& bytes, std::size_t most, std::chrono::steady_clock::time_point deadline) const
    {
        pollfd in{fd_, POLLIN, 0};
        if (poll(&in, 1, MsLeft(deadline)) != 1) {
            return false;
        }
        std::uint8_t chunk[600];
        // The smaller of the two limits keeps the read inside the chunk even when ReadUntilQuiet
        // passes SIZE_MAX.
        const ssize_t got = read(fd_, chunk, std::min(most, sizeof chunk));
        if (got <= 0) {
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
        return true;
    }

    int fd_;
};

// Shortens the two usual replies to words. Anything else stays as hex, so a failed comparison
// shows what really came, and an empty reply gives an empty string.
std::string Status(const std::vector<std::uint8_t>& reply)
{
    const std::string hex = Hex(reply);
    return hex == AckReply ? "ACK" : hex == NakReply ? "NAK" : hex;
}

// The bytes [offset, offset + count) of a reply, as hex.
std::string HexAt(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t count)
{
    // A reply too short for the range gives "short: " and its bytes. That can never equal the
    // expected hex, so the test fails with a readable message instead of reading past the end.
    return offset + count <= bytes.size() ? Hex(std::span(bytes).subspan(offset, count)) : "short: " + Hex(bytes);
}

// The first part is taken by value and extended, so a frame built in the call can be moved in and
// the caller's own vector stays as it was.
std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> first, std::span<const std::uint8_t> second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A small image in the lock's layout: blocks that differ from each other, and completion
// records whose first byte is their number (page·64 + index).
std::vector<std::uint8_t> TestImage(std::uint16_t version, std::uint16_t blockCount)
{
    // Builds a 16-byte header, then blockCount blocks, then four pages of records; with 3 blocks
    // that is 16 + 520 · 7 = 3656 bytes. The header starts with the type, the version and the
    // block count, low bytes first. RecordAt and BlockPayload use a literal 520, so
    // UpgradeBlockBytes has to stay equal to it.
    std::vector<std::uint8_t> image = {0xE8, 0x08, static_cast<std::uint8_t>(version), static_cast<std::uint8_t>(version >> 8),
                                       static_cast<std::uint8_t>(blockCount), static_cast<std::uint8_t>(blockCount >> 8),
                                       0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    for (std::size_t i = 0; i < UpgradeBlockBytes * blockCount; ++i) {
        // A byte is 39 higher, modulo 256, than the one at the same place in the block before: 520
        // leaves 8, plus the 31 added per block. A block sent in the wrong place therefore changes
        // the stored image.
        image.push_back(static_cast<std::uint8_t>((i / UpgradeBlockBytes) * 31 + i));
    }
    for (std::size_t page = 0; page < 4; ++page) {
        for (std::size_t offset = 0; offset < UpgradeBlockBytes; ++offset) {
            // The eight bytes of a record rise by 17 from its number. Page 1, index 1 is number
            // 65, so its record is 41 52 63 74 85 96 A7 B8. Only the first 512 bytes of a page are
            // the 64 records; the last eight are never asked for here.
            image.push_back(static_cast<std::uint8_t>(page * 64 + offset / 8 + (offset % 8) * 17));
        }
    }
    return image;
}

// Skips the header, the blocks and the earlier pages. With 3 blocks, page 1 and index 1 give 16 +
// 1560 + 520 + 8 = 2104. The block count comes from the image's own header, so an image with a
// changed count would move the records.
std::vector<std::uint8_t> RecordAt(const std::vector<std::uint8_t>& image, std::size_t page, std::size_t index)
{
    const std::size_t blockCount = image[4] | (image[5] << 8);
    const auto start = image.begin() + static_cast<std::ptrdiff_t>(16 + 520 * blockCount + 520 * page + 8 * index);
    return {start, start + 8};
}

// The first 16 bytes are exactly the payload of an upgrade start request; one byte fewer is
// refused.
std::vector<std::uint8_t> Header(const std::vector<std::uint8_t>& image)
{
    return {image.begin(), image.begin() + 16};
}

// Block `number` of the image; a number past the image's blocks gives zeros.
std::vector<std::uint8_t> BlockPayload(const std::vector<std::uint8_t>& image, std::uint16_t number)
{
    // Two bytes of block number, low byte first, then the block: 522 bytes, so block 13 starts 0D
    // 00. The zeros let a test send a block number past the end in a frame of the right size, so
    // the number is the only thing to refuse.
    std::vector<std::uint8_t> payload(2 + 520, 0);
    payload[0] = static_cast<std::uint8_t>(number);
    payload[1] = static_cast<std::uint8_t>(number >> 8);
    const std::size_t blockCount = image[4] | (image[5] << 8);
    if (number < blockCount) {
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(16 + 520 * std::size_t{number}), 520, payload.begin() + 2);
    }
    return payload;
}

// Sends a whole upgrade and returns the status of each step: "ACK ACK … ACK".
std::string SendUpgrade(const ToolSide& tool, const std::vector<std::uint8_t>& image, std::span<const std::uint8_t> record)
{
    // Builds the header request, the blocks from 0 upwards and the finish request, then sends them
    // one by one, waiting for each reply. A refusal does not stop the sequence; it shows at its
    // place in the result. Three blocks give five statuses. The record is passed separately so
    // that a test can finish with a wrong one.
    std::vector<std::vector<std::uint8_t>> requests = {Frame(CmdUpgradeStart, Header(image))};
    const std::size_t blockCount = image[4] | (image[5] << 8);
    for (std::uint16_t block = 0; block < blockCount; ++block) {
        requests.push_back(Frame(CmdUpgradeBlock, BlockPayload(image, block)));
    }
    requests.push_back(Frame(CmdUpgradeFinish, record));
    std::string statuses;
    for (const auto& request : requests) {
        statuses.append(statuses.empty() ? "" : " ").append(Status(tool.Exchange(request)));
    }
    return statuses;
}

// Table cases show by name when a test fails.
template <typename Case>
    requires requires(const Case& c) { c.name; }
// GoogleTest finds this by the type of its argument, so it has to stay in the same namespace as
// the case types. The constraint leaves out types without a name, and FaultTextCase has an
// overload of its own.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// Holds one lock and the tool's end of its line. Nothing starts by itself, so that a test can set
// options first; StartLock has to come before anything that uses lock_ or tool_.
class VirtualLockTest : public ::testing::Test {
protected:
    // The path is asked for only after Start has succeeded. The assertions leave just this
    // function when they fail, and the test body then goes on without a usable lock or tool.
    void StartLock(VirtualLockOptions options = {})
    {
        lock_ = std::make_unique<VirtualLock>(std::move(options));
        ASSERT_TRUE(lock_->Start());
        tool_ = std::make_unique<ToolSide>(lock_->Path());
        ASSERT_GE(tool_->Fd(), 0);
    }

    // Adds length, command and CRC, so the frame itself is sound; what a test varies here is the
    // command and the payload.
    std::vector<std::uint8_t> Exchange(std::uint8_t command, std::span<const std::uint8_t> payload = {}) const
    {
        return tool_->Exchange(Frame(command, payload));
    }

    // What came back for a request before the reply to a following identify request: the
    // lock answers in order, so this is exactly its answer to the first one, if any.
    std::string AnswerBeforeIdentify(std::span<const std::uint8_t> request) const
    {
        // Both requests go out in one write. With a NAK fault, 15 bytes come back: the five of the
        // NAK, then the ten of the identify reply, which are cut off to leave the NAK. Silence
        // leaves an empty string. The identify request must not itself meet a fault, or the
        // closing reply never comes.
        tool_->Write(Concat(std::vector<std::uint8_t>(request.begin(), request.end()), Frame(CmdIdentify)));
        std::vector<std::uint8_t> bytes = tool_->ReadThrough(Bytes(IdentifyReply));
        // Taking at most ten bytes keeps last() within the vector when the read timed out early,
        // so the check fails instead of running out of range.
        EXPECT_EQ(Hex(std::span(bytes).last(std::min<std::size_t>(bytes.size(), 10))), IdentifyReply);
        bytes.resize(bytes.size() >= 10 ? bytes.size() - 10 : 0);
        return Hex(bytes);
    }

    // Starts a lock with the fault scripted for block 1 and sends the header and block 0.
    std::vector<std::uint8_t> UpgradeUpToBlockOne(Kind fault)
    {
        // The fault is tied to block 1, so the header and block 0 pass it and it is still waiting
        // when this returns. The image is handed back because the caller sends block 1 from it,
        // and once more for a retry.
        StartLock();
        lock_->AddFault({.kind = fault, .command = CmdUpgradeBlock, .block = 1});
        std::vector<std::uint8_t> image = TestImage(3, 3);
        EXPECT_EQ(Status(Exchange(CmdUpgradeStart, Header(image))), "ACK");
        EXPECT_EQ(Status(Exchange(CmdUpgradeBlock, BlockPayload(image, 0))), "ACK");
        return image;
    }

    // Members are destroyed in reverse order, so tool_ closes its side before the lock goes away.
    std::unique_ptr<VirtualLock> lock_;
    std::unique_ptr<ToolSide> tool_;
};

// --- The frame format -------------------------------------------------------------------

TEST(FrameHelpers, BuildKnownFrames)
{
    // The expected strings are written out by hand. The other tests build their requests with
    // Frame, so a mistake there has to show against fixed bytes here.
    EXPECT_EQ(Hex(Frame(CmdIdentify)), "00 05 4D B2 A5");
    EXPECT_EQ(Hex(Frame(CmdEnableCardEnrolment)), "00 05 53 32 AD");
    EXPECT_EQ(Hex(MakeFrame(std::array{Ack})), AckReply);
    EXPECT_EQ(Hex(MakeFrame(std::array{Nak})), NakReply);
    // Two length bytes, the command, 522 bytes of payload and two CRC bytes make 527, the longest
    // request.
    EXPECT_EQ(Frame(CmdUpgradeBlock, BlockPayload(TestImage(2, 14), 13)).size(), MaxRequest);
    // Bytes takes either letter case and any of these separators, or none between pairs. A lone
    // digit or a character that is not hex throws, so a typing mistake in a test's hex cannot
    // quietly become another frame.
    EXPECT_EQ(Bytes("00 05\t4d b2A5"), Frame(CmdIdentify));
    EXPECT_THROW(Bytes("00 5"), std::invalid_argument);
    EXPECT_THROW(Bytes("0G"), std::invalid_argument);
}

// --- Commands -----------------------------------------------------------------------------

struct IdentifyCase {
    // One state of the lock and the full reply that it must give, CRC included.
    const char* name;
    std::uint16_t typeCode, deviceWord, version;
    const char* reply;
};

// VirtualLockTest already is a GoogleTest fixture, so only the parameter interface is added;
// deriving from TestWithParam as well would bring in a second Test base.
class IdentifyReplyTest : public VirtualLockTest, public ::testing::WithParamInterface<IdentifyCase> {};

TEST_P(IdentifyReplyTest, CarriesTypeDeviceWordAndVersionLittleEndian)
{
    VirtualLockOptions options;
    options.state.typeCode = GetParam().typeCode;
    options.state.deviceWord = GetParam().deviceWord;
    options.state.version = GetParam().version;
    StartLock(options);
    EXPECT_EQ(Hex(Exchange(CmdIdentify)), GetParam().reply);
    // The lock also keeps the request as it came off the line, marked sound when it passed the
    // frame checks.
    EXPECT_EQ(Hex(lock_->Frames().at(0).bytes), "00 05 4D B2 A5");
    EXPECT_TRUE(lock_->Frames().at(0).sound);
}

// In the custom case each word has two different bytes, so 1234 must come out as 34 12; a swapped
// order cannot pass. The last argument names the cases, and GoogleTest allows only letters, digits
// and underscores there.
INSTANTIATE_TEST_SUITE_P(States, IdentifyReplyTest,
                         ::testing::Values(IdentifyCase{"Default", 0x08E8, 0x0041, 2, IdentifyReply},
                                           IdentifyCase{"Custom", 0x1234, 0x00FF, 7, "00 0A 34 12 FF 00 07 00 64 58"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The length 0x20 = 32 is made of 2 length bytes, 8 of settings, 10 for each card and 2 of CRC.
// The first card counts upwards and the second is all AB, so swapped cards or a shifted start
// would show.
TEST_F(VirtualLockTest, ReadSettingsSendsSettingsThenBothCards)
{
    VirtualLockOptions options;
    options.state.card1 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    options.state.card2.fill(0xAB);
    StartLock(options);
    EXPECT_EQ(Hex(Exchange(CmdReadSettings)),
              "00 20 00 28 3C 12 01 FF FF FF 00 01 02 03 04 05 06 07 08 09 AB AB AB AB AB AB AB AB AB AB 0A 19");
}

// Checks the write twice: in the lock's own state and over the line. Offset 2 skips the length
// field of the reply, and the next 8 bytes are the settings.
TEST_F(VirtualLockTest, WriteSettingsIsStoredAndReadBack)
{
    StartLock();
    const std::vector<std::uint8_t> settings = Bytes("03 1E 06 0C 02 FF FF FF");
    EXPECT_EQ(Status(Exchange(CmdWriteSettings, settings)), "ACK");
    EXPECT_EQ(Hex(lock_->State().settings), "03 1E 06 0C 02 FF FF FF");
    EXPECT_EQ(HexAt(Exchange(CmdReadSettings), 2, 8), "03 1E 06 0C 02 FF FF FF");
}

// A lock whose memory fails acknowledges the write and then reads back what it stored.
TEST_F(VirtualLockTest, AWriteCanBeAcknowledgedButStoredDifferently)
{
    VirtualLockOptions options;
    // Differs from what is sent in the second byte only, 1F for 1E. The ACK alone tells nothing of
    // this; only reading back shows it, which is how a tool has to find out.
    options.state.storedOnWrite = {0x03, 0x1F, 0x06, 0x0C, 0x02, 0xFF, 0xFF, 0xFF};
    StartLock(options);
    EXPECT_EQ(Status(Exchange(CmdWriteSettings, Bytes("03 1E 06 0C 02 FF FF FF"))), "ACK");
    EXPECT_EQ(HexAt(Exchange(CmdReadSettings), 2, 8), "03 1F 06 0C 02 FF FF FF");
}

// The flag is read before and after, since the ACK by itself does not prove that anything was set.
TEST_F(VirtualLockTest, EnableCardEnrolmentSetsTheFlag)
{
    StartLock();
    EXPECT_FALSE(lock_->State().cardEnrolmentEnabled);
    EXPECT_EQ(Status(Exchange(CmdEnableCardEnrolment)), "ACK");
    EXPECT_TRUE(lock_->State().cardEnrolmentEnabled);
}

// The state is copied, changed and put back while the lock is running, and the very next request
// must see it. With version 1 the CRC changes too, from 09 BE to 09 4E.
TEST_F(VirtualLockTest, SetStateChangesTheAnswers)
{
    StartLock();
    VirtualLockState state = lock_->State();
    state.version = 1;
    lock_->SetState(state);
    EXPECT_EQ(Hex(Exchange(CmdIdentify)), "00 0A E8 08 41 00 01 00 09 4E");
}

// A command with the payload size that it does not take.
struct RefusedCase {
    const char* name;
    std::uint8_t command;
    std::size_t payloadBytes;
};

class RefusedRequestTest : public VirtualLockTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedRequestTest, GetsNakAndChangesNothing)
{
    StartLock();
    const VirtualLockState before = lock_->State();
    // The frame is sound and only its content is wrong, so the lock answers NAK. A frame with a
    // bad length or CRC gets no answer at all, which DroppedFrameTest covers.
    EXPECT_EQ(Status(Exchange(GetParam().command, std::vector<std::uint8_t>(GetParam().payloadBytes, 0x01))), "NAK");
    // Compares the whole state, so a refused settings write that stored part of its payload would
    // be caught.
    EXPECT_EQ(lock_->State(), before);
    EXPECT_FALSE(lock_->Upgrade().started);
}

// The sizes lie next to the accepted ones: 7 and 9 around 8 for settings, 15 below 16 for the
// header, 521 below 522 for a block. Commands without a payload are tried with one.
INSTANTIATE_TEST_SUITE_P(
    Payloads, RefusedRequestTest,
    ::testing::Values(RefusedCase{"IdentifyWithPayload", CmdIdentify, 1},
                      RefusedCase{"ReadSettingsWithPayload", CmdReadSettings, 2},
                      RefusedCase{"WriteSettingsSevenBytes", CmdWriteSettings, 7},
                      RefusedCase{"WriteSettingsNineBytes", CmdWriteSettings, 9},
                      RefusedCase{"EnrolmentWithPayload", CmdEnableCardEnrolment, 1},
                      RefusedCase{"UpgradeStartFifteenBytes", CmdUpgradeStart, 15},
                      RefusedCase{"UpgradeBlockShort", CmdUpgradeBlock, 521},
                      RefusedCase{"UpgradeFinishSevenBytes", CmdUpgradeFinish, 7},
                      RefusedCase{"UnknownCommand", 0x41, 0},
                      RefusedCase{"UnknownCommandZero", 0x00, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Frame checks -------------------------------------------------------------------------

struct DroppedCase {
    // The bytes serve twice, as what is sent and as what the lock must have recorded, so they have
    // to be written as Hex prints them: upper case, one space between bytes.
    const char* name;
    const char* bytes;
};

class DroppedFrameTest : public VirtualLockTest, public ::testing::WithParamInterface<DroppedCase> {};

// The lock records what it dropped before it reads on, so the identify request is sent only
// once the bad bytes are gone; it must then be answered as if nothing had come before.
TEST_P(DroppedFrameTest, GetsNoReplyAndIsRecordedAsUnsound)
{
    StartLock();
    tool_->Write(Bytes(GetParam().bytes));
    // Needed above all for the unfinished frame: identify bytes sent straight after 00 05 4D would
    // be taken as its missing end. The wait also proves that the lock gives up on such a frame by
    // itself.
    ASSERT_TRUE(lock_->WaitForFrames(1, ReplyWait));
    EXPECT_EQ(AnswerBeforeIdentify({}), "");
    const std::vector<ReceivedFrame> frames = lock_->Frames();
    // Exactly two, the dropped bytes as one entry and the identify request as the other; leftovers
    // from the bad frame would add a third or spoil the second.
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(Hex(frames[0].bytes), GetParam().bytes);
    EXPECT_FALSE(frames[0].sound);
    EXPECT_TRUE(frames[1].sound);
}

// The lengths lie just outside the allowed range: 4 is one below the shortest frame, and 02 10 =
// 528 is one above the longest. The swapped CRC shows that the byte order is checked and not just
// the values.
INSTANTIATE_TEST_SUITE_P(Frames, DroppedFrameTest,
                         ::testing::Values(DroppedCase{"BadCrc", "00 05 4D B2 A6"},
                                           DroppedCase{"CrcBytesSwapped", "00 05 4D A5 B2"},
                                           DroppedCase{"LengthFour", "00 04 4D B2"},
                                           DroppedCase{"LengthZero", "00 00"},
                                           DroppedCase{"Length528", "02 10 59 00"},
                                           DroppedCase{"UnfinishedFrame", "00 05 4D"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Five separate writes, so the lock may see the request in pieces and has to put it together
// before it judges the length or the CRC.
TEST_F(VirtualLockTest, FrameFedByteByByteIsAnswered)
{
    StartLock();
    for (std::uint8_t byte : Frame(CmdIdentify)) {
        tool_->Write(std::array{byte});
    }
    EXPECT_EQ(Hex(tool_->ReadReply()), IdentifyReply);
}

// The opposite case to single bytes: one read may bring the lock two requests, and it must not
// lose the second one behind the first.
TEST_F(VirtualLockTest, FramesBackToBackAreAnsweredInOrder)
{
    StartLock();
    tool_->Write(Concat(Frame(CmdEnableCardEnrolment), Frame(CmdIdentify)));
    EXPECT_EQ(Status(tool_->ReadReply()), "ACK");
    EXPECT_EQ(Hex(tool_->ReadReply()), IdentifyReply);
    EXPECT_EQ(lock_->CountFrames(CmdEnableCardEnrolment), 1);
    EXPECT_EQ(lock_->CountFrames(CmdIdentify), 1);
}

// The upper edge of the length check: a frame of 527 bytes passes, while a length of 528 is
// dropped in DroppedFrameTest.
TEST_F(VirtualLockTest, LongestRequestIsAccepted)
{
    StartLock();
    const std::vector<std::uint8_t> image = TestImage(3, 1);
    EXPECT_EQ(Status(Exchange(CmdUpgradeStart, Header(image))), "ACK");
    EXPECT_EQ(Status(Exchange(CmdUpgradeBlock, BlockPayload(image, 0))), "ACK");
    EXPECT_EQ(lock_->Frames().back().bytes.size(), MaxRequest);
}

TEST_F(VirtualLockTest, PtyIsRawBeforeTheToolTouchesIt)
{
    StartLock();
    termios line{};
    ASSERT_EQ(tcgetattr(tool_->Fd(), &line), 0);
    // SetLine has not been called, so these are the modes that the lock left. Line mode would hold
    // bytes back until a newline, echo would return the lock's replies to it, and ISIG would turn
    // a byte such as 03 into a signal.
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0U);
    // ICRNL would change 0D into 0A, and IXON would swallow 11 and 13; binary frames can hold any
    // of them. OPOST below would rewrite 0A on the way out.
    EXPECT_EQ(line.c_iflag & (ICRNL | IXON), 0U);
    EXPECT_EQ(line.c_oflag & OPOST, 0U);
}

// The lock keeps the slave open itself, so the tool may close and come back.
TEST_F(VirtualLockTest, ServesAgainAfterTheToolClosedItsSide)
{
    StartLock();
    EXPECT_EQ(Hex(Exchange(CmdIdentify)), IdentifyReply);
    // Closes the tool's descriptor. If it were the last one on the slave side, the master would
    // see a hang-up.
    tool_.reset();
    // A lock that let the master see the hang-up would notice it within this pause.
    std::this_thread::sleep_for(50ms);
    tool_ = std::make_unique<ToolSide>(lock_->Path());
    EXPECT_EQ(Hex(Exchange(CmdIdentify)), IdentifyReply);
    // A late reply could hide a hang-up that the lock noticed and got over, so the flag is checked
    // too.
    EXPECT_FALSE(lock_->HungUp());
}

// --- Faults -------------------------------------------------------------------------------

struct FaultCase {
    // One kind of fault, the bytes it must leave on the line and its effect on the lock.
    const char* name;
    Kind kind;
    const char* answer;   // to a WriteSettings request
    bool settingsStored;  // whether the lock carried out the write
};

class FaultKindTest : public VirtualLockTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultKindTest, SpoilsTheReplyAsScripted)
{
    StartLock();
    // The fault names the write command, so the identify request that AnswerBeforeIdentify sends
    // behind it is answered normally. The 50 ms matter to the Delay case.
    lock_->AddFault({.kind = GetParam().kind, .command = CmdWriteSettings, .delayMs = 50});
    const VirtualLockState before = lock_->State();
    EXPECT_EQ(AnswerBeforeIdentify(Frame(CmdWriteSettings, Bytes("03 01 02 03 02 FF FF FF"))), GetParam().answer);
    // The settings sent differ from the default ones, so a changed record means that the write was
    // carried out and an equal one that it was not.
    EXPECT_EQ(lock_->State().settings != before.settings, GetParam().settingsStored);
    // The request is on record even when nothing is answered, which lets a test count a tool's
    // retries.
    EXPECT_EQ(lock_->CountFrames(CmdWriteSettings), 1);
}

// Only ExtraBytes and Delay carry out the write; with the others, spoiled ACKs included, the
// settings stay. BadCrc inverts the last byte, 92 to 6D. The wrong lengths, 4 and 0x85 = 133,
// change only the length field and keep the bytes behind it.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultKindTest,
    ::testing::Values(FaultCase{"Nak", Kind::Nak, NakReply, false},
                      FaultCase{"Silence", Kind::Silence, "", false},
                      FaultCase{"BadCrc", Kind::BadCrc, "00 05 06 F2 6D", false},
                      FaultCase{"Length4", Kind::Length4, "00 04 06 F2 92", false},
                      FaultCase{"Length133", Kind::Length133, "00 85 06 F2 92", false},
                      FaultCase{"ShortFrame", Kind::ShortFrame, "00 05 06 F2", false},
                      FaultCase{"ExtraBytes", Kind::ExtraBytes, "00 05 06 F2 92 A5 5A A5", true},
                      FaultCase{"Garbage", Kind::Garbage, "FF 00 13 37 C0 DE 42", false},
                      FaultCase{"Delay", Kind::Delay, AckReply, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing may be on the line once the request is on record; the reply follows the delay.
TEST_F(VirtualLockTest, DelayedReplyComesAfterTheRequestIsOnRecord)
{
    StartLock();
    lock_->AddFault({.kind = Kind::Delay, .command = CmdIdentify, .delayMs = 500});
    tool_->Write(Frame(CmdIdentify));
    ASSERT_TRUE(lock_->WaitForFrames(1, ReplyWait));
    // A timeout of zero looks once without waiting. The delay of 500 ms leaves room between the
    // recorded frame and this look, even on a slow machine.
    EXPECT_TRUE(tool_->Read(1, 0ms).empty());
    EXPECT_EQ(Hex(tool_->ReadReply()), IdentifyReply);
}

// With skip 1 and count 2, the first request passes, the second and third get NAK and the fourth
// passes again.
TEST_F(VirtualLockTest, FaultSkipsThenCounts)
{
    StartLock();
    lock_->AddFault({.kind = Kind::Nak, .command = CmdReadSettings, .skip = 1, .count = 2});
    std::string answers;
    for (int i = 0; i < 4; ++i) {
        // Five characters are the length field of a settings reply, 00 20. NAK is shorter and
        // stays whole.
        answers += Status(Exchange(CmdReadSettings)).substr(0, 5) + "|";
    }
    EXPECT_EQ(answers, "00 20|NAK|NAK|00 20|");
}

// The identify request goes first and must neither meet the fault nor use it up; the read request
// after it still gets silence.
TEST_F(VirtualLockTest, FaultForOneCommandLeavesOthersAlone)
{
    StartLock();
    lock_->AddFault({.kind = Kind::Silence, .command = CmdReadSettings});
    EXPECT_EQ(Hex(Exchange(CmdIdentify)), IdentifyReply);
    EXPECT_EQ(AnswerBeforeIdentify(Frame(CmdReadSettings)), "");
}

// Each fault counts its matching requests from when it was added, whether or not an
// earlier fault took them; of two faults due at once the earlier one wins.
TEST_F(VirtualLockTest, QueuedFaultsTakeTurns)
{
    StartLock();
    // Trace: the identify and the first enrolment request are the two that the NAK fault takes.
    // That enrolment request also counts as the one the garbage fault skips, so the second
    // enrolment request gets the garbage and the third is normal.
    lock_->AddFault({.kind = Kind::Nak, .count = 2});
    lock_->AddFault({.kind = Kind::Garbage, .command = CmdEnableCardEnrolment, .skip = 1});
    EXPECT_EQ(Status(Exchange(CmdIdentify)), "NAK");
    EXPECT_EQ(Status(Exchange(CmdEnableCardEnrolment)), "NAK");
    tool_->Write(Frame(CmdEnableCardEnrolment));
    // Read by count, because the garbage has no length field that ReadReply could follow.
    EXPECT_EQ(Hex(tool_->Read(7)), "FF 00 13 37 C0 DE 42");
    EXPECT_EQ(Status(Exchange(CmdEnableCardEnrolment)), "ACK");
    EXPECT_EQ(Hex(Exchange(CmdIdentify)), IdentifyReply);
}

// A refused block must not move the upgrade on: the count stays at 1 after the NAK, so block 1 is
// still the next one due. The retry passes because the fault was spent on the first try.
TEST_F(VirtualLockTest, BlockFaultHitsOnlyThatBlockAndTheRetryGoesThrough)
{
    const std::vector<std::uint8_t> image = UpgradeUpToBlockOne(Kind::Nak);
    EXPECT_EQ(Status(Exchange(CmdUpgradeBlock, BlockPayload(image, 1))), "NAK");
    EXPECT_EQ(lock_->Upgrade().blocksReceived, 1);
    EXPECT_EQ(Status(Exchange(CmdUpgradeBlock, BlockPayload(image, 1))), "ACK");
    EXPECT_EQ(lock_->Upgrade().blocksReceived, 2);
}

TEST_F(VirtualLockTest, HangUpAtABlockClosesTheLine)
{
    const std::vector<std::uint8_t> image = UpgradeUpToBlockOne(Kind::HangUp);
    tool_->Write(Frame(CmdUpgradeBlock, BlockPayload(image, 1)));

    // POLLIN only asks for data; poll reports POLLHUP without being asked, so this wakes up on the
    // hang-up as well.
    pollfd line{tool_->Fd(), POLLIN, 0};
    ASSERT_EQ(poll(&line, 1, MsLeft(DeadlineIn(ReplyWait))), 1);
    EXPECT_NE(line.revents & POLLHUP, 0);
    std::uint8_t byte = 0;
    // A hung-up line gives end of file or an error depending on the system, so both 0 and -1 are
    // right; what must not come is a byte.
    EXPECT_LE(read(tool_->Fd(), &byte, 1), 0);
    EXPECT_TRUE(lock_->HungUp());
    // The block that caused the hang-up is on record as the second block frame but was not carried
    // out, so only block 0 counts as received.
    EXPECT_EQ(lock_->CountFrames(CmdUpgradeBlock), 2);
    EXPECT_EQ(lock_->Upgrade().blocksReceived, 1);
    // Stopping after a hang-up, and stopping twice, must do no harm.
    lock_->Stop();
    lock_->Stop();
}

// --- Pacing -------------------------------------------------------------------------------

TEST_F(VirtualLockTest, PacedLockSendsTheSameBytesInTheSameOrder)
{
    VirtualLockOptions options;
    options.pace9600 = true;
    StartLock(options);
    const std::vector<std::uint8_t> image = TestImage(3, 1);
    // The second request is already waiting while the first reply goes out byte by byte. It must
    // be neither lost nor mixed into that reply.
    tool_->Write(Concat(Frame(CmdIdentify), Frame(CmdUpgradeStart, Header(image))));
    EXPECT_EQ(Hex(tool_->ReadReply()), IdentifyReply);
    EXPECT_EQ(Status(tool_->ReadReply()), "ACK");
    EXPECT_EQ(Status(Exchange(CmdUpgradeBlock, BlockPayload(image, 0))), "ACK");

    const std::vector<ReceivedFrame> frames = lock_->Frames();
    ASSERT_EQ(frames.size(), 3U);
    // Byte 2 is the command, behind the two length bytes.
    EXPECT_EQ(frames[0].bytes[2], CmdIdentify);
    EXPECT_EQ(frames[1].bytes[2], CmdUpgradeStart);
    EXPECT_EQ(frames[2].bytes.size(), MaxRequest);
}

// --- A loopback plug, and a lock at another speed ------------------------------------------

// What the tool's UART at one speed makes of the identify reply sent at the other, worked out
// bit by bit apart from the lock.
constexpr const char* IdentifyReplyAt19200ReadAt9600 = "08 0C 0C 08 68";
// Each bit of the sender is two of the receiver's. The second byte, 0A, sends 0 01010000 1, which
// the faster receiver splits into 98 and 80. The first byte, 00, is low for 18 of its bits: one
// character without a stop bit, and no falling edge for a second one. So ten bytes become fifteen.
constexpr const char* IdentifyReplyAt9600ReadAt19200 = "00 98 80 80 FE 80 80 06 06 18 00 86 80 F8 FE";

// The parameter is whether the line is paced.
class EchoTest : public VirtualLockTest, public ::testing::WithParamInterface<bool> {};

// Nothing is carried out either: the write never reaches a lock.
TEST_P(EchoTest, SendsBackEveryByteAndAnswersNothing)
{
    VirtualLockOptions options;
    options.echo = true;
    options.pace9600 = GetParam();
    StartLock(options);
    ASSERT_TRUE(tool_->SetLine(B9600));
    const std::vector<std::uint8_t> requests = Concat(Frame(CmdIdentify), Frame(CmdWriteSettings, Bytes("03 01 02 03 02 FF FF FF")));
    tool_->Write(requests);
    // The echo is of 5 + 13 = 18 bytes, compared as one string, so a reply mixed in between or
    // behind would show.
    EXPECT_EQ(Hex(tool_->ReadUntilQuiet()), Hex(requests));
    // No state was set in the options, so a default state is what the lock started with; the write
    // request in the echo must not have changed it.
    EXPECT_EQ(lock_->State(), VirtualLockState{});
    // The echo still splits the bytes into frames for the record, so a test can see what a tool
    // sent into a loopback plug.
    EXPECT_EQ(lock_->CountFrames(CmdWriteSettings), 1);
}

INSTANTIATE_TEST_SUITE_P(Echo, EchoTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Paced" : "Instant"); });

// Speeds are plain numbers here, as ReceivedAtSpeed takes them, not termios constants.
struct ResampleCase {
    const char* name;
    const char* sent;
    unsigned senderBaud, receiverBaud;
    const char* received;
};

class ReceivedAtSpeedTest : public ::testing::TestWithParam<ResampleCase> {};

TEST_P(ReceivedAtSpeedTest, GivesWhatTheReceivingUartMakesOfTheBits)
{
    // The bytes are worked out without a pty or a clock, which makes this the exact check;
    // LockSpeedTest then shows that the lock applies the same conversion to its replies.
    EXPECT_EQ(Hex(ReceivedAtSpeed(Bytes(GetParam().sent), GetParam().senderBaud, GetParam().receiverBaud)),
              GetParam().received);
}

// 00 at 19200 read at 9600: the start bit and three zeros, then the stop bit and the idle
// line fill the rest: 1111 1000. 55 at 9600 read at 19200: each bit is read twice, the first
// character ends inside the sender's fifth bit (a 0, a framing error), and the next falling
// edge starts a second character.
INSTANTIATE_TEST_SUITE_P(
    Speeds, ReceivedAtSpeedTest,
    ::testing::Values(ResampleCase{"SameSpeed", IdentifyReply, 9600, 9600, IdentifyReply},
                      ResampleCase{"SameHighSpeed", "00 FF 55 AA 01 80", 115200, 115200, "00 FF 55 AA 01 80"},
                      ResampleCase{"TwiceAsFastReadsTheFirstHalf", "00", 19200, 9600, "F8"},
                      ResampleCase{"TwiceAsFastSwallowsTheNextByte", "00 00", 19200, 9600, "08"},
                      ResampleCase{"TwiceAsFastReply", IdentifyReply, 19200, 9600, IdentifyReplyAt19200ReadAt9600},
                      ResampleCase{"HalfAsFastSplitsAByte", "55", 9600, 19200, "66 E6"},
                      ResampleCase{"HalfAsFastWithAFramingError", "00", 9600, 19200, "00"},
                      ResampleCase{"HalfAsFastReply", IdentifyReply, 9600, 19200, IdentifyReplyAt9600ReadAt19200},
                      ResampleCase{"IdleLineGivesNothing", "", 9600, 19200, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a baud rate the lock sends its bytes unchanged at whatever speed the tool has set.
struct LockSpeedCase {
    const char* name;
    std::optional<unsigned> lockBaud;
    speed_t toolSpeed;
    const char* received;
};

class LockSpeedTest : public VirtualLockTest, public ::testing::WithParamInterface<LockSpeedCase> {};

TEST_P(LockSpeedTest, ToolReceivesTheReplyAsItsUartReadsIt)
{
    VirtualLockOptions options;
    options.baud = GetParam().lockBaud;
    StartLock(options);
    ASSERT_TRUE(tool_->SetLine(GetParam().toolSpeed));
    tool_->Write(Frame(CmdIdentify));
    // The number of bytes depends on the speeds, 5 or 15 instead of 10, and the first two are no
    // longer a length, so the read goes by quiet and not by length.
    EXPECT_EQ(Hex(tool_->ReadUntilQuiet()), GetParam().received);
}

// B0 is the termios value for a line that is hung up, so a tool set to it receives nothing.
INSTANTIATE_TEST_SUITE_P(
    Speeds, LockSpeedTest,
    ::testing::Values(LockSpeedCase{"NoSpeedOfItsOwn", std::nullopt, B19200, IdentifyReply},
                      LockSpeedCase{"ToolAt9600", 9600, B9600, IdentifyReply},
                      LockSpeedCase{"ToolAt19200", 19200, B19200, IdentifyReply},
                      LockSpeedCase{"LockFasterThanTheTool", 19200, B9600, IdentifyReplyAt19200ReadAt9600},
                      LockSpeedCase{"LockSlowerThanTheTool", 9600, B19200, IdentifyReplyAt9600ReadAt19200},
                      LockSpeedCase{"ToolHungUp", 9600, B0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The tool tries one speed after another on the same open port.
TEST_F(VirtualLockTest, LockReadsTheToolsSpeedForEveryRequest)
{
    VirtualLockOptions options;
    options.baud = 19200;
    StartLock(options);
    std::string received;
    // Going back to the first speed shows that the lock does not keep a speed it has once seen.
    // Reading until quiet before the next change keeps one round's bytes out of the next.
    for (const speed_t speed : {B9600, B19200, B9600}) {
        ASSERT_TRUE(tool_->SetLine(speed));
        tool_->Write(Frame(CmdIdentify));
        received += Hex(tool_->ReadUntilQuiet()) + "|";
    }
    EXPECT_EQ(received, std::string(IdentifyReplyAt19200ReadAt9600) + "|" + IdentifyReply + "|" +
                            IdentifyReplyAt19200ReadAt9600 + "|");
}

// --- A USB adapter's latency timer ---------------------------------------------------------

// One step on the adapter's clock: take `take` bytes at `atMs`, or with `take` 0 look for
// bytes whose timer has run out; `passes` is how many bytes go to the PC then.
struct HoldStep {
    int atMs;
    std::size_t take;
    std::size_t passes;
};

// The steps must be in order of time and must end with nothing held, because the test checks that
// at the end.
struct HoldCase {
    const char* name;
    int latencyMs;
    std::vector<HoldStep> steps;
};

class AdapterHoldTest : public ::testing::TestWithParam<HoldCase> {};

TEST_P(AdapterHoldTest, HoldsUntilTheTimerRunsOutOrAPacketIsFull)
{
    // Time is a number handed in with each call, so the limits can be checked to the millisecond
    // without sleeping.
    AdapterHold adapter(std::chrono::milliseconds{GetParam().latencyMs});
    std::uint8_t next = 0;
    std::vector<std::uint8_t> taken;
    std::vector<std::uint8_t> passed;
    for (const HoldStep& step : GetParam().steps) {
        const std::chrono::nanoseconds at = std::chrono::milliseconds{step.atMs};
        std::vector<std::uint8_t> bytes(step.take);
        // Running numbers instead of equal bytes, so a lost, doubled or swapped byte shows in the
        // comparison of passed with taken.
        std::ranges::generate(bytes, [&next] { return next++; });
        taken.insert(taken.end(), bytes.begin(), bytes.end());
        // Both calls return what leaves the adapter at that moment. Take may return more or fewer
        // bytes than it was given, since held ones go along and new ones may stay.
        const std::vector<std::uint8_t> out = step.take > 0 ? adapter.Take(bytes, at) : adapter.Release(at);
        EXPECT_EQ(out.size(), step.passes) << "at " << step.atMs << " ms";
        passed.insert(passed.end(), out.begin(), out.end());
    }
    // ReleaseAt has a value only while bytes are held, so an empty one means that no timer is left
    // running.
    EXPECT_FALSE(adapter.ReleaseAt().has_value()) << "bytes left held";
    EXPECT_EQ(passed, taken) << "every byte passes once, in order";
}

// A full packet is 62 bytes. In the case filled later, 61 bytes wait from 0 ms and three more at 5
// ms make 64: 62 pass, and the last two start their own timer and leave at 5 + 16 = 21 ms. In the
// last case the first five were due at 16 ms, so at 20 ms they pass alone and the new five wait
// until 36 ms.
INSTANTIATE_TEST_SUITE_P(
    Adapter, AdapterHoldTest,
    ::testing::Values(HoldCase{"ZeroLatencyHoldsNothing", 0, {{0, 10, 10}}},
                      HoldCase{"ShortReplyWaitsForTheTimer", 16, {{0, 10, 0}, {15, 0, 0}, {16, 0, 10}}},
                      HoldCase{"FullPacketPassesAtOnce", 16, {{0, 62, 62}}},
                      HoldCase{"BytesPastAPacketWait", 16, {{0, 64, 62}, {15, 0, 0}, {16, 0, 2}}},
                      HoldCase{"PacketFilledLaterPassesThenTheRestStartsItsTimer", 16,
                               {{0, 61, 0}, {5, 3, 62}, {20, 0, 0}, {21, 0, 2}}},
                      HoldCase{"TimerCountsFromTheFirstHeldByte", 16, {{0, 5, 0}, {10, 5, 0}, {16, 0, 10}}},
                      HoldCase{"BytesWhoseTimerRanOutGoFirstAndNewOnesWait", 16,
                               {{0, 5, 0}, {20, 5, 5}, {35, 0, 0}, {36, 0, 5}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Long against the time that a test needs between two steps, and longer than a whole settings
// reply takes at 9600 baud. Held bytes are therefore clearly told from bytes passed at once.
constexpr auto LongAdapterLatency = 300ms;

VirtualLockOptions BehindAnAdapter(bool paced)
{
    VirtualLockOptions options;
    options.pace9600 = paced;
    options.adapterLatency = LongAdapterLatency;
    return options;
}

std::chrono::steady_clock::duration Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::steady_clock::now() - start;
}

class AdapterLatencyTest : public VirtualLockTest, public ::testing::WithParamInterface<bool> {};

// Paced, the reply leaves the lock a byte at a time; the adapter still passes it in one piece.
TEST_P(AdapterLatencyTest, ShortReplyArrivesInOnePieceOnceTheTimerRunsOut)
{
    StartLock(BehindAnAdapter(GetParam()));
    // Taken before the request is written, so the time measured covers the whole hold and cannot
    // come out too short.
    const auto sent = std::chrono::steady_clock::now();
    tool_->Write(Frame(CmdReadSettings));
    pollfd in{tool_->Fd(), POLLIN, 0};
    ASSERT_EQ(poll(&in, 1, static_cast<int>(ReplyWait.count())), 1);
    EXPECT_GE(Since(sent), LongAdapterLatency);
    // Room for more than the reply, and no waiting: what is there at the first wake-up is all that
    // counts. Exactly 32 bytes means that the reply was neither split nor followed by anything.
    const std::vector<std::uint8_t> firstRead = tool_->Read(64, 0ms);
    EXPECT_EQ(HexAt(firstRead, 0, 2), "00 20");
    EXPECT_EQ(firstRead.size(), 32U) << Hex(firstRead);
}

INSTANTIATE_TEST_SUITE_P(Adapter, AdapterLatencyTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Paced" : "Instant"); });

// The read-settings reply takes 33 ms on a 9600-baud line: a timer shorter than that runs out
// while the reply is still coming, and passes what came so far. The pieces are the adapter's,
// counted on the line's clock: a tool that reads late finds them run together, and a lock
// thread that runs late still makes the same pieces.
TEST_F(VirtualLockTest, PacedReplyLongerThanTheTimerArrivesInPieces)
{
    // The callback runs while the test is reading, so both sides take this lock before they touch
    // the list.
    std::mutex guard;
    std::vector<std::size_t> pieces;
    VirtualLockOptions options;
    options.pace9600 = true;
    options.adapterLatency = 30ms;
    options.onDelivered = [&](std::span<const std::uint8_t> bytes) {
        const std::lock_guard lock(guard);
        pieces.push_back(bytes.size());
    };
    StartLock(options);
    tool_->Write(Frame(CmdReadSettings));
    EXPECT_EQ(tool_->Read(32).size(), 32U);

    const std::lock_guard lock(guard);
    ASSERT_GE(pieces.size(), 2U) << "the whole reply came at once";
    // The timer starts with the first byte: the bytes on the wire within 30 ms of it pass first.
    EXPECT_EQ(pieces.front(), 29U);
    // Whatever the number of pieces, they add up to the one reply of 32 bytes.
    EXPECT_EQ(std::accumulate(pieces.begin(), pieces.end(), std::size_t{0}), 32U);
}

// While the lock waits out a delay before its next reply, the adapter's timer still runs: the
// reply it holds leaves on time, not with the next one.
TEST_F(VirtualLockTest, HeldReplyLeavesOnTimeWhileTheLockDelaysTheNext)
{
    // Far longer than the adapter's 20 ms, so that the time of the first reply tells clearly which
    // of the two it waited for.
    constexpr auto delay = 1000ms;
    VirtualLockOptions options;
    options.adapterLatency = 20ms;
    StartLock(options);
    lock_->AddFault({.kind = Kind::Delay, .command = CmdReadSettings, .delayMs = delay.count()});
    const auto sent = std::chrono::steady_clock::now();
    tool_->Write(Concat(Frame(CmdIdentify), Frame(CmdReadSettings)));
    EXPECT_EQ(Hex(tool_->ReadReply()), IdentifyReply);
    // A lock that slept through the delay with the identify reply still held would deliver it only
    // after the full second.
    EXPECT_LT(Since(sent), delay);
    EXPECT_EQ(HexAt(tool_->ReadReply(), 0, 2), "00 20");
}

// No reply is 62 bytes long, but two read-settings replies back to back are 64.
TEST_F(VirtualLockTest, AdapterPassesAFullPacketWithoutWaitingAndHoldsTheRest)
{
    StartLock(BehindAnAdapter(false));
    const auto sent = std::chrono::steady_clock::now();
    tool_->Write(Concat(Frame(CmdReadSettings), Frame(CmdReadSettings)));
    // Of the 64 bytes the first 62 fill a packet and come at once; the last two are held until the
    // timer runs out.
    const std::vector<std::uint8_t> packet = tool_->Read(AdapterPacketBytes);
    ASSERT_EQ(packet.size(), AdapterPacketBytes);
    pollfd in{tool_->Fd(), POLLIN, 0};
    // Looks without waiting, well within the 300 ms for which the rest is held.
    EXPECT_EQ(poll(&in, 1, 0), 0) << "the last two bytes came with the packet";
    const std::vector<std::uint8_t> rest = tool_->Read(2);
    EXPECT_GE(Since(sent), LongAdapterLatency);
    const std::vector<std::uint8_t> reply = Concat(packet, rest);
    ASSERT_EQ(reply.size(), 64U);
    // Both requests were the same, so the halves must be equal. This catches bytes lost or swapped
    // where the packet ends.
    EXPECT_TRUE(std::equal(reply.begin(), reply.begin() + 32, reply.begin() + 32)) << Hex(reply);
}

// --- Upgrade ------------------------------------------------------------------------------

struct UpgradeRuleCase {
    const char* name;
    // S start, Bn block n, F finish with the right record; + expects ACK, - expects NAK.
    const char* steps;
    // Whether the sequence as a whole must end in a finished upgrade.
    bool finished;
};

class UpgradeRuleTest : public VirtualLockTest, public ::testing::WithParamInterface<UpgradeRuleCase> {};

TEST_P(UpgradeRuleTest, AcceptsOnlyHeaderThenBlocksInOrderThenOneRecord)
{
    // Version 5 differs from the default 2, so the lock's version tells afterwards whether the
    // upgrade took effect.
    const std::vector<std::uint8_t> image = TestImage(5, 3);
    // The record for the default device word 0041, at page 1, index 1.
    const std::vector<std::uint8_t> record = RecordAt(image, 1, 1);
    StartLock();
    std::istringstream steps(GetParam().steps);
    std::string step;
    while (steps >> step) {
        std::vector<std::uint8_t> request;
        switch (step[0]) {
        case 'S':
            request = Frame(CmdUpgradeStart, Header(image));
            break;
        case 'B':
            // stoi stops at the first character that is no digit, so the sign behind the number
            // does no harm: from B1- it gets "1-" and returns 1.
            request = Frame(CmdUpgradeBlock, BlockPayload(image, static_cast<std::uint16_t>(std::stoi(step.substr(1)))));
            break;
        default:
            request = Frame(CmdUpgradeFinish, record);
            break;
        }
        EXPECT_EQ(Status(tool_->Exchange(request)), step.back() == '+' ? "ACK" : "NAK") << "at " << step;
    }
    const UpgradeRecord upgrade = lock_->Upgrade();
    EXPECT_EQ(upgrade.finished, GetParam().finished);
    // The version changes only with an accepted finish; an upgrade that was started and left open
    // must keep the old one.
    EXPECT_EQ(lock_->State().version, GetParam().finished ? 5 : 2);
    if (GetParam().finished) {
        // Compares the stored blocks with the image's bytes 16 to 1575. In the cases with refused
        // blocks this also shows that none of those were stored.
        EXPECT_EQ(upgrade.blocks, std::vector<std::uint8_t>(image.begin() + 16, image.begin() + 16 + 3 * 520));
        EXPECT_EQ(Hex(upgrade.completionRecord), Hex(record));
    }
}

// A refused step leaves the sequence where it was, so the right step can still follow.
// StartAgainResets shows the other side: after the second S the lock expects block 0 again, so B2
// is refused, and F is too because only one of three blocks is in. After an accepted F a new start
// would be needed.
INSTANTIATE_TEST_SUITE_P(
    Sequences, UpgradeRuleTest,
    ::testing::Values(UpgradeRuleCase{"InOrder", "S+ B0+ B1+ B2+ F+", true},
                      UpgradeRuleCase{"BlockBeforeStart", "B0- F- S+ B0+", false},
                      UpgradeRuleCase{"BlockOutOfOrder", "S+ B1- B0+ B2- B1+ B2+ F+", true},
                      UpgradeRuleCase{"BlockRepeated", "S+ B0+ B0- B1+ B2+ F+", true},
                      UpgradeRuleCase{"BlockBeyondCount", "S+ B0+ B1+ B2+ B3- F+", true},
                      UpgradeRuleCase{"FinishEarly", "S+ B0+ B1+ F- B2+ F+", true},
                      UpgradeRuleCase{"NothingAfterFinish", "S+ B0+ B1+ B2+ F+ F- B0-", true},
                      UpgradeRuleCase{"StartAgainResets", "S+ B0+ B1+ S+ B2- B0+ F-", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VirtualLockTest, IdentifyReportsTheImageVersionAfterTheUpgrade)
{
    StartLock();
    // Version 0105 has two different bytes, so the reply has to carry 05 01.
    const std::vector<std::uint8_t> image = TestImage(0x0105, 2);
    EXPECT_EQ(SendUpgrade(*tool_, image, RecordAt(image, 1, 1)), "ACK ACK ACK ACK");
    EXPECT_EQ(HexAt(Exchange(CmdIdentify), 6, 2), "05 01");
    // No expected image was given, so there was nothing to compare; the flag keeps that apart from
    // a comparison that failed.
    EXPECT_FALSE(lock_->Upgrade().imageChecked);
}

struct ImageCheckCase {
    const char* name;
    std::uint16_t deviceWord;
    // The low byte of the device word is the record's number: 41 hex is 65 = 1 · 64 + 1, so page
    // 1, index 1, and FF is 255 = 3 · 64 + 63.
    std::size_t page, index;  // where the record for this device word lies
};

class ImageCheckTest : public VirtualLockTest, public ::testing::WithParamInterface<ImageCheckCase> {
protected:
    // Gives the lock the image that it compares an upgrade with, and the device word that decides
    // which record is right.
    void StartWithImage(const std::vector<std::uint8_t>& image)
    {
        VirtualLockOptions options;
        options.state.deviceWord = GetParam().deviceWord;
        options.expectedImage = image;
        StartLock(options);
    }
};

TEST_P(ImageCheckTest, RightImageAndRightRecordMatch)
{
    const std::vector<std::uint8_t> image = TestImage(2, 3);
    StartWithImage(image);
    EXPECT_EQ(SendUpgrade(*tool_, image, RecordAt(image, GetParam().page, GetParam().index)), "ACK ACK ACK ACK ACK");
    const UpgradeRecord upgrade = lock_->Upgrade();
    EXPECT_TRUE(upgrade.imageChecked);
    EXPECT_TRUE(upgrade.matchesImage);
    EXPECT_TRUE(upgrade.recordMatchesDevice);
}

// The lock acknowledges a wrong record like a right one; only its upgrade record tells them apart.
// A test of a tool therefore has to look there and not just at the replies.
TEST_P(ImageCheckTest, NeighbouringRecordIsWrong)
{
    const std::vector<std::uint8_t> image = TestImage(2, 3);
    StartWithImage(image);
    // The remainder keeps the neighbour on the same page: after index 63 comes 0.
    const std::size_t neighbour = (GetParam().index + 1) % 64;
    EXPECT_EQ(SendUpgrade(*tool_, image, RecordAt(image, GetParam().page, neighbour)), "ACK ACK ACK ACK ACK");
    EXPECT_TRUE(lock_->Upgrade().matchesImage);
    EXPECT_FALSE(lock_->Upgrade().recordMatchesDevice);
}

// The last two cases share a record although their high bytes differ, as only the low byte chooses
// it.
INSTANTIATE_TEST_SUITE_P(DeviceWords, ImageCheckTest,
                         ::testing::Values(ImageCheckCase{"First", 0x0000, 0, 0},
                                           ImageCheckCase{"Lock0041", 0x0041, 1, 1},
                                           ImageCheckCase{"Last", 0x00FF, 3, 63},
                                           ImageCheckCase{"HighByteIgnored", 0x12FF, 3, 63}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VirtualLockTest, ImageCheckSeesAChangedBlockOrHeader)
{
    const std::vector<std::uint8_t> image = TestImage(2, 3);
    VirtualLockOptions options;
    options.expectedImage = image;
    StartLock(options);

    std::vector<std::uint8_t> changedBlock = image;
    // The last byte of the last block, offset 16 + 1040 + 519 = 1575, right before the records. A
    // comparison that stopped one byte early would miss it.
    changedBlock[16 + 520 * 2 + 519] ^= 0x01;
    EXPECT_EQ(SendUpgrade(*tool_, changedBlock, RecordAt(image, 1, 1)), "ACK ACK ACK ACK ACK");
    EXPECT_FALSE(lock_->Upgrade().matchesImage);
    EXPECT_TRUE(lock_->Upgrade().recordMatchesDevice);

    std::vector<std::uint8_t> changedHeader = image;
    // The last header byte. It is neither version nor block count, so the upgrade runs as usual
    // and only the comparison can notice the change.
    changedHeader[15] ^= 0x80;
    EXPECT_EQ(SendUpgrade(*tool_, changedHeader, RecordAt(image, 1, 1)), "ACK ACK ACK ACK ACK");
    EXPECT_FALSE(lock_->Upgrade().matchesImage);

    // The unchanged image at the end shows that the result belongs to the latest upgrade and that
    // an earlier mismatch does not stick.
    EXPECT_EQ(SendUpgrade(*tool_, image, RecordAt(image, 1, 1)), "ACK ACK ACK ACK ACK");
    EXPECT_TRUE(lock_->Upgrade().matchesImage);
}

// --- Life cycle ---------------------------------------------------------------------------

class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the name that it chose over the X characters, so it needs a string it can
        // change.
        std::string pattern = (std::filesystem::temp_directory_path() / "vlock-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) != nullptr ? pattern : "";
    }
    ~TempDir()
    {
        // With an error code remove_all does not throw for a file system error, which matters in a
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Reads only the link itself, so it works for a link whose target does not exist. A missing file
// or one that is no link gives an empty string.
std::string LinkTarget(const std::string& link)
{
    std::error_code error;
    const auto target = std::filesystem::read_symlink(link, error);
    return error ? "" : target.string();
}

TEST(VirtualLockLifeCycle, SymlinkIsMadeReplacedAndRemoved)
{
    // Made before the lock, so it is destroyed after it and the directory still exists while the
    // lock cleans up its link.
    TempDir dir;
    const std::string link = dir / "COM3";
    // A link left over from an earlier run, pointing nowhere. The lock has to replace it and not
    // fail because the name is taken.
    std::filesystem::create_symlink("/nonexistent", link);
    VirtualLockOptions options;
    options.symlinkPath = link;
    VirtualLock lock(options);
    ASSERT_TRUE(lock.Start());
    EXPECT_EQ(LinkTarget(link), lock.Path());
    ToolSide tool(link);
    EXPECT_EQ(Hex(tool.Exchange(Frame(CmdIdentify))), IdentifyReply);
    lock.Stop();
    // The lock removes its own link on Stop, and the second Stop must cope with the link being
    // gone.
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    lock.Stop();
}

TEST(VirtualLockLifeCycle, RefusesToReplaceAFileWithTheSymlink)
{
    TempDir dir;
    const std::string file = dir / "precious";
    std::ofstream(file) << "keep me";
    VirtualLockOptions options;
    options.symlinkPath = file;
    VirtualLock lock(options);
    // Only a symbolic link may be replaced. A regular file at that path makes Start fail as a
    // whole, and the file has to stay.
    EXPECT_FALSE(lock.Start());
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

TEST(VirtualLockLifeCycle, EachLockHasItsOwnPty)
{
    VirtualLock first;
    VirtualLock second;
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    EXPECT_NE(first.Path(), second.Path());
    // Waiting for no frames succeeds at once, even without any time; waiting for one that never
    // comes gives false when the time is up.
    EXPECT_TRUE(first.WaitForFrames(0, 0ms));
    EXPECT_FALSE(first.WaitForFrames(1, 10ms));
}

TEST_F(VirtualLockTest, ClearFramesForgetsWhatCameBefore)
{
    StartLock();
    EXPECT_EQ(Hex(Exchange(CmdIdentify)), IdentifyReply);
    // The reply has been read by then, so the identify request is certainly on record before the
    // list is cleared.
    lock_->ClearFrames();
    EXPECT_EQ(Status(Exchange(CmdEnableCardEnrolment)), "ACK");
    ASSERT_EQ(lock_->Frames().size(), 1U);
    EXPECT_EQ(lock_->CountFrames(CmdIdentify), 0);
}

// --- Fault syntax of the program ----------------------------------------------------------

std::string Describe(const VirtualLockFault& fault)
{
    // Puts a fault into one line of text, so two faults can be compared as strings and a failure
    // shows which field differs. An open command or block reads as "any"; commands appear in
    // decimal, 6B as 107.
    std::ostringstream text;
    text << "kind " << static_cast<int>(fault.kind) << " command "
         << (fault.command ? std::to_string(*fault.command) : "any") << " block "
         << (fault.block ? std::to_string(*fault.block) : "any") << " skip " << fault.skip << " count "
         << fault.count << " delay " << fault.delayMs;
    return text.str();
}

// Fields that a case leaves out keep the defaults of VirtualLockFault, which is also what the
// parser must give for parts missing from the text.
struct FaultTextCase {
    const char* text;
    VirtualLockFault fault;
};

// This type has a text and no name, so the general PrintTo does not accept it.
void PrintTo(const FaultTextCase& c, std::ostream* out)
{
    *out << c.text;
}

class FaultTextTest : public ::testing::TestWithParam<FaultTextCase> {};

TEST_P(FaultTextTest, Parses)
{
    const auto fault = ParseFault(GetParam().text);
    ASSERT_TRUE(fault.has_value()) << GetParam().text;
    EXPECT_EQ(Describe(*fault), Describe(GetParam().fault));
}

// The parts come in a fixed order: kind, =milliseconds for delay, @command in hex, :block in
// decimal, +skip, *count. So bad-crc+1*2 spares one request and spoils two. The cases get numbers
// for names, since these texts hold characters that GoogleTest does not allow in one.
INSTANTIATE_TEST_SUITE_P(
    FaultTexts, FaultTextTest,
    ::testing::Values(FaultTextCase{"nak@6b", {.kind = Kind::Nak, .command = 0x6B}},
                      FaultTextCase{"silence@4D*2", {.kind = Kind::Silence, .command = 0x4D, .count = 2}},
                      FaultTextCase{"delay=500@6b", {.kind = Kind::Delay, .command = 0x6B, .delayMs = 500}},
                      FaultTextCase{"nak@59:5", {.kind = Kind::Nak, .command = 0x59, .block = 5}},
                      FaultTextCase{"hangup@59:13", {.kind = Kind::HangUp, .command = 0x59, .block = 13}},
                      FaultTextCase{"bad-crc+1*2", {.kind = Kind::BadCrc, .skip = 1, .count = 2}},
                      FaultTextCase{"length4", {.kind = Kind::Length4}},
                      FaultTextCase{"length133@79", {.kind = Kind::Length133, .command = 0x79}},
                      FaultTextCase{"short@4d+3", {.kind = Kind::ShortFrame, .command = 0x4D, .skip = 3}},
                      FaultTextCase{"extra", {.kind = Kind::ExtraBytes}},
                      FaultTextCase{"garbage@5a", {.kind = Kind::Garbage, .command = 0x5A}}));

class BadFaultTextTest : public ::testing::TestWithParam<const char*> {};

TEST_P(BadFaultTextTest, IsRefused)
{
    EXPECT_FALSE(ParseFault(GetParam()).has_value()) << GetParam();
}

// Near misses of the accepted form: upper-case kinds, a delay without its time, a time on another
// kind, a command that is not a one-byte hex number, a count of 0, and parts repeated or in the
// wrong order. A block is accepted with command 59 only, so nak@4d:3 and nak:5 are refused.
INSTANTIATE_TEST_SUITE_P(FaultTexts, BadFaultTextTest,
                         ::testing::Values("", "nope", "NAK@6b", "delay@6b", "delay=@6b", "nak=5", "nak@",
                                           "nak@zz", "nak@123", "nak@4d:3", "nak@59:", "nak@59:x", "nak*0",
                                           "nak*", "nak+-1", "nak@6b junk", "nak*2*3", "nak*2+1",
                                           "nak:5"));

// --- The fixture --------------------------------------------------------------------------

class PortsVariableTest : public ::testing::Test {
protected:
    static std::string Ports()
    {
        // Tells an unset variable from an empty one, because the tests insist on the empty one.
        const char* value = getenv("KASETRON_PORTS");
        return value != nullptr ? value : "<unset>";
    }
    // Every test program starts with an empty table; each test here starts from that too.
    void SetUp() override { setenv("KASETRON_PORTS", "", 1); }
};

TEST_F(PortsVariableTest, PortsValueLeavesEmptyEntriesForMissingNumbers)
{
    // An entry's place is its port number, so port 3 alone needs two empty entries before it:
    // "::/dev/pts/7". Numbers 0 and 33 lie just outside the range and throw.
    EXPECT_EQ(PortsValue({{3, "/dev/pts/7"}}), "::/dev/pts/7");
    EXPECT_EQ(PortsValue({{1, "a"}, {2, "b"}, {5, "c"}}), "a:b:::c");
    EXPECT_EQ(PortsValue({}), "");
    EXPECT_THROW(PortsValue({{0, "a"}}), std::invalid_argument);
    EXPECT_THROW(PortsValue({{33, "a"}}), std::invalid_argument);
}

TEST_F(PortsVariableTest, PortMappingRestoresWhatWasThere)
{
    {
        const PortMapping outer({{1, "/dev/a"}});
        EXPECT_EQ(Ports(), "/dev/a");
        {
            const PortMapping inner({{2, "/dev/b"}});
            // The inner mapping replaces the whole table and does not add to it: port 1 is empty
            // while it lasts, and the outer value returns when it ends. Mappings therefore have to
            // end in the reverse order of their start, as scopes do.
            EXPECT_EQ(Ports(), ":/dev/b");
        }
        EXPECT_EQ(Ports(), "/dev/a");
    }
    EXPECT_EQ(Ports(), "") << "an empty table, never unset";
}

TEST_F(PortsVariableTest, LocksOnPortsMapsEveryLockInOneVariable)
{
    {
        VirtualLockOptions older;
        older.state.version = 1;
        // The first list makes locks, the second maps ports to plain paths without one. Ports 2
        // and 4 are in neither, so their entries stay empty and At(4) throws.
        LocksOnPorts locks({{3, {}}, {5, older}}, {{1, "/nonexistent"}});
        EXPECT_EQ(Ports(), "/nonexistent::" + locks.At(3).Path() + "::" + locks.At(5).Path());
        EXPECT_THROW(locks.At(4), std::out_of_range);

        ToolSide tool(locks.At(5).Path());
        EXPECT_EQ(HexAt(tool.Exchange(Frame(CmdIdentify)), 6, 2), "01 00");
        // Two locks at once keep separate records: the request to port 5 must not show at port 3.
        EXPECT_EQ(locks.At(5).CountFrames(CmdIdentify), 1);
        EXPECT_EQ(locks.At(3).CountFrames(CmdIdentify), 0);
    }
    EXPECT_EQ(Ports(), "");
}

// The second list can be left out, and a list with one lock still gets its empty entries in front.
TEST_F(PortsVariableTest, SingleLock)
{
    LocksOnPorts locks({{2, {}}});
    EXPECT_EQ(Ports(), ":" + locks.At(2).Path());
}

// --- The program --------------------------------------------------------------------------

std::string ReadAll(int fd)
{
    std::string text;
    char chunk[4096];
    ssize_t got = 0;
    // Reads until end of file, which comes once every write end of the pipe is closed. For a
    // Program that is after it has exited, so wait for it first.
    while ((got = read(fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

// The virtual-lock program with its stdout and stderr on pipes.
class Program {
public:
    explicit Program(std::vector<std::string> arguments)
    {
        // The path of the program becomes argv[0]. The pointers collected below point into these
        // strings, so the vector must not change after this until the spawn is done.
        arguments.insert(arguments.begin(), VIRTUAL_LOCK_PROGRAM);
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        int out[2];
        int err[2];
        if (pipe(out) != 0 || pipe(err) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child gets the write ends as its stdout and stderr and drops its copies of the read
        // ends, which stay with the test alone.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The test's own copies of the write ends have to go, or ReadAll would never see end of
        // file.
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Program()
    {
        // A test that stopped early leaves the program running: it is killed, and waiting for it
        // leaves no zombie. After Wait pid_ is -1 and this step is skipped.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        close(out_);
        close(err_);
    }

    // The first line on stdout, without its newline.
    std::string FirstLine()
    {
        // Reads byte by byte so that the text after the newline stays in the pipe for
        // RestOfStdout. With a program that prints nothing, this ends after ReplyWait. The line
        // holds the pty's path, so having it also means that the pty is there to open.
        std::string line;
        const auto deadline = DeadlineIn(ReplyWait);
        char c = 0;
        pollfd in{out_, POLLIN, 0};
        while (poll(&in, 1, MsLeft(deadline)) == 1 && read(out_, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }

    // Use it while the program is still running and before Wait, which gives up the process
    // number.
    int Signal(int signal)
    {
        kill(pid_, signal);
        return Wait();
    }

    // The exit code; -1 when it ended by a signal.
    int Wait()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        // Marks the child as collected; its number may be given to another process from now on.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Goes on where FirstLine stopped and, like Stderr, is meant for after the program has ended.
    std::string RestOfStdout() const { return ReadAll(out_); }
    std::string Stderr() const { return ReadAll(err_); }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

TEST(VirtualLockProgram, ServesWithItsOptionsAndStopsCleanlyOnSigterm)
{
    // The values differ from the defaults, so an option that was ignored would show in a reply.
    // The fault takes the first read request only, and --store-instead makes the last read differ
    // from what was written.
    Program program({"--type", "1234", "--device-word", "00ff", "--version", "7", "--settings",
                     "01 1E 06 0C 02 FF FF FF", "--card1", "00010203040506070809", "--card2",
                     "AB AB AB AB AB AB AB AB AB AB", "--fault", "nak@6b", "--adapter-latency", "100",
                     "--store-instead", "00 01 02 03 01 FF FF FF"});
    const std::string path = program.FirstLine();
    ASSERT_EQ(path.rfind("/dev/", 0), 0U) << path;
    {
        const ToolSide tool(path);
        const auto sent = std::chrono::steady_clock::now();
        EXPECT_EQ(Hex(tool.Exchange(Frame(CmdIdentify))), "00 0A 34 12 FF 00 07 00 64 58");
        // The wait applies to the reply, so the time is taken before the request is sent.
        EXPECT_GE(Since(sent), 100ms) << "the adapter held the reply";
        EXPECT_EQ(Status(tool.Exchange(Frame(CmdReadSettings))), "NAK");
        EXPECT_EQ(HexAt(tool.Exchange(Frame(CmdReadSettings)), 2, 28),
                  "01 1E 06 0C 02 FF FF FF 00 01 02 03 04 05 06 07 08 09 AB AB AB AB AB AB AB AB AB AB");
        EXPECT_EQ(Status(tool.Exchange(Frame(CmdWriteSettings, Bytes("00 28 3C 12 01 FF FF FF")))), "ACK");
        EXPECT_EQ(HexAt(tool.Exchange(Frame(CmdReadSettings)), 2, 8), "00 01 02 03 01 FF FF FF");
    }
    // The tool has closed its side at the end of the block above. Exit code 0 and two empty pipes
    // show that the signal is an ordinary way to stop and leaves no messages.
    EXPECT_EQ(program.Signal(SIGTERM), 0);
    EXPECT_EQ(program.RestOfStdout(), "");
    EXPECT_EQ(program.Stderr(), "");
}

TEST(VirtualLockProgram, LogsFramesAndTheUpgradeAgainstTheImage)
{
    TempDir dir;
    const std::vector<std::uint8_t> image = TestImage(2, 3);
    const std::string imagePath = dir / "image.bin";
    // The image goes through a file here, since the program takes a path; binary mode keeps its
    // bytes as they are.
    std::ofstream(imagePath, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    const std::string link = dir / "lock";

    Program program({"--log", "--version", "1", "--image", imagePath, "--link", link});
    const std::string path = program.FirstLine();
    EXPECT_EQ(LinkTarget(link), path);
    {
        const ToolSide tool(link);
        // A frame with a wrong CRC gets no reply, so it is only written; waiting for an answer
        // would cost the full timeout.
        tool.Write(Bytes("00 05 4D B2 A6"));
        EXPECT_EQ(SendUpgrade(tool, image, RecordAt(image, 1, 1)), "ACK ACK ACK ACK ACK");
    }
    EXPECT_EQ(program.Signal(SIGINT), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(link));

    const std::string log = program.RestOfStdout();
    // FirstLine has taken the path, so the log starts with the dropped frame. The header request
    // follows: length 0x15 = 21, command 5A, type, version 2 and 3 blocks.
    EXPECT_EQ(log.rfind("rx 00 05 4D B2 A6  (dropped)\nrx 00 15 5A E8 08 02 00 03 00", 0), 0U) << log;
    // The frame of block 2, the last one: length 020F = 527, command 59, block number 02 00.
    EXPECT_NE(log.find("\nrx 02 0F 59 02 00 "), std::string::npos) << log;
    EXPECT_NE(log.find("\nupgrade finished: version 2, 3 blocks, completion record " + Hex(RecordAt(image, 1, 1)) +
                       "; image matches; record matches the device word\n"),
              std::string::npos)
        << log;
}

// What the tool must receive for one identify request when the program is started with these
// options.
struct ProgramLineCase {
    const char* name;
    std::vector<std::string> arguments;
    speed_t toolSpeed;
    const char* received;
};

class ProgramLineTest : public ::testing::TestWithParam<ProgramLineCase> {};

TEST_P(ProgramLineTest, AnswersTheIdentifyRequestAsTheOptionsSay)
{
    Program program(GetParam().arguments);
    {
        const ToolSide tool(program.FirstLine());
        ASSERT_TRUE(tool.SetLine(GetParam().toolSpeed));
        tool.Write(Frame(CmdIdentify));
        // Echoed and wrongly clocked bytes are no reply frames, so the read ends by quiet here as
        // well.
        EXPECT_EQ(Hex(tool.ReadUntilQuiet()), GetParam().received);
    }
    EXPECT_EQ(program.Signal(SIGTERM), 0);
    EXPECT_EQ(program.Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Options, ProgramLineTest,
    ::testing::Values(ProgramLineCase{"Echo", {"--echo"}, B9600, "00 05 4D B2 A5"},
                      ProgramLineCase{"BaudMatched", {"--baud", "19200"}, B19200, IdentifyReply},
                      ProgramLineCase{"BaudMismatched", {"--baud", "19200"}, B9600, IdentifyReplyAt19200ReadAt9600}),
    [](const auto& info) { return std::string(info.param.name); });

// Help that was asked for goes to stdout with exit code 0, while wrong usage goes to stderr with
// code 2.
TEST(VirtualLockProgram, HelpIsNoError)
{
    Program program({"--help"});
    EXPECT_EQ(program.Wait(), 0);
    EXPECT_EQ(program.RestOfStdout().rfind("usage: virtual-lock", 0), 0U);
}

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
};

class ProgramUsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(ProgramUsageTest, ExitsWithTwoAndAOneLineHint)
{
    Program program(GetParam().arguments);
    // The program has to end by itself, without a signal. If it took the bad arguments and started
    // serving, this would not return.
    EXPECT_EQ(program.Wait(), 2);
    EXPECT_EQ(program.RestOfStdout(), "");
    const std::string hint = program.Stderr();
    EXPECT_EQ(hint.rfind("virtual-lock: ", 0), 0U) << hint;
    // One newline for one line: the full usage text must not appear with an error.
    EXPECT_EQ(std::count(hint.begin(), hint.end(), '\n'), 1) << hint;
}

// Several cases lie just past a limit: 70000 does not fit the 16-bit version, and 256 ms is one
// above 255. Others have a right start and a wrong end, such as 16ms and 9600bps, and must not be
// read as the number in front.
INSTANTIATE_TEST_SUITE_P(Arguments, ProgramUsageTest,
                         ::testing::Values(UsageCase{"UnknownOption", {"--bogus"}},
                                           UsageCase{"MissingValue", {"--version"}},
                                           UsageCase{"VersionTooBig", {"--version", "70000"}},
                                           UsageCase{"TypeNotHex", {"--type", "12G4"}},
                                           UsageCase{"SettingsTooShort", {"--settings", "01 02"}},
                                           UsageCase{"StoredRecordTooShort", {"--store-instead", "01 02"}},
                                           UsageCase{"CardTooShort", {"--card1", "0001"}},
                                           UsageCase{"BadFault", {"--fault", "sometimes"}},
                                           UsageCase{"MissingImage", {"--image", "/nonexistent/image.bin"}},
                                           UsageCase{"EmptyLink", {"--link", ""}},
                                           UsageCase{"AdapterLatencyTooLong", {"--adapter-latency", "256"}},
                                           UsageCase{"AdapterLatencyWithUnit", {"--adapter-latency", "16ms"}},
                                           UsageCase{"BaudNoLineSpeed", {"--baud", "12345"}},
                                           UsageCase{"BaudWithUnit", {"--baud", "9600bps"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
