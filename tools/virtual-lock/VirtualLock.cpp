#include "VirtualLock.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "Crc16.h"
#include "LineSpeed.h"
#include "LockFrames.h"

namespace {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;
using std::chrono::seconds;

nanoseconds MonotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return seconds{now.tv_sec} + nanoseconds{now.tv_nsec};
}

// The time left until the deadline, for ppoll(); zero once it has passed.
timespec TimeLeft(nanoseconds deadline)
{
    const nanoseconds left = std::max(deadline - MonotonicNow(), nanoseconds::zero());
    const auto whole = duration_cast<seconds>(left);
    return {static_cast<time_t>(whole.count()), static_cast<long>((left - whole).count())};
}

void CloseFd(int& fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

bool SetFlags(int fd, int statusFlags)
{
    return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | statusFlags) == 0;
}

// ptsname() hands out a static buffer.
std::string SlaveName(int master)
{
    static std::mutex nameMutex;
    const std::lock_guard lock(nameMutex);
    const char* name = ptsname(master);
    return name != nullptr ? name : "";
}

}  // namespace

VirtualLock::VirtualLock(VirtualLockOptions options)
    : options_(std::move(options)), model_(options_.state, options_.expectedImage)
{
}

VirtualLock::~VirtualLock()
{
    Stop();
}

bool VirtualLock::Start()
{
    if (thread_.joinable()) {
        return true;
    }
    int wake[2];
    if (pipe(wake) != 0) {
        return false;
    }
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    if (!SetFlags(wakeRead_, O_NONBLOCK) || !SetFlags(wakeWrite_, O_NONBLOCK) || !OpenPty() || !MakeSymlink()) {
        CloseAll();
        return false;
    }
    stopping_ = false;
    hungUp_ = false;
    pending_.clear();
    adapter_ = AdapterHold(options_.adapterLatency);
    thread_ = std::thread([this] { Serve(); });
    return true;
}

// Raw mode goes on before anyone can open the slave: a fresh pty echoes and edits lines,
// which would bounce the lock's replies back to it.
bool VirtualLock::OpenPty()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        return false;
    }
    termios raw{};
    if (tcgetattr(master_, &raw) != 0) {
        return false;
    }
    cfmakeraw(&raw);
    if (tcsetattr(master_, TCSANOW, &raw) != 0 || !SetFlags(master_, O_NONBLOCK)) {
        return false;
    }
    path_ = SlaveName(master_);
    slave_ = path_.empty() ? -1 : open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    return slave_ >= 0;
}

// An existing symlink is re-pointed; anything else at that path is left alone.
bool VirtualLock::MakeSymlink()
{
    const std::string& link = options_.symlinkPath;
    if (link.empty()) {
        return true;
    }
    struct stat existing{};
    if (lstat(link.c_str(), &existing) == 0) {
        if (!S_ISLNK(existing.st_mode) || unlink(link.c_str()) != 0) {
            return false;
        }
    }
    linkMade_ = symlink(path_.c_str(), link.c_str()) == 0;
    return linkMade_;
}

// Only our own link goes: someone may have re-pointed it meanwhile.
void VirtualLock::RemoveSymlink()
{
    if (!linkMade_) {
        return;
    }
    linkMade_ = false;
    std::string target(path_.size() + 1, '\0');
    const ssize_t length = readlink(options_.symlinkPath.c_str(), target.data(), target.size());
    if (length >= 0 && target.substr(0, static_cast<std::size_t>(length)) == path_) {
        unlink(options_.symlinkPath.c_str());
    }
}

void VirtualLock::CloseAll()
{
    RemoveSymlink();
    CloseFd(master_);
    CloseFd(slave_);
    CloseFd(wakeRead_);
    CloseFd(wakeWrite_);
}

void VirtualLock::Stop()
{
    if (thread_.joinable()) {
        stopping_ = true;
        const std::uint8_t wake = 1;
        [[maybe_unused]] const ssize_t written = write(wakeWrite_, &wake, 1);
        thread_.join();
    }
    CloseAll();
}

std::string VirtualLock::Path() const
{
    return path_;
}

void VirtualLock::AddFault(const VirtualLockFault& fault)
{
    const std::lock_guard lock(mutex_);
    model_.AddFault(fault);
}

VirtualLockState VirtualLock::State() const
{
    const std::lock_guard lock(mutex_);
    return model_.state;
}

void VirtualLock::SetState(const VirtualLockState& state)
{
    const std::lock_guard lock(mutex_);
    model_.state = state;
}

std::vector<ReceivedFrame> VirtualLock::Frames() const
{
    const std::lock_guard lock(mutex_);
    return frames_;
}

int VirtualLock::CountFrames(std::uint8_t command) const
{
    const std::lock_guard lock(mutex_);
    return static_cast<int>(std::ranges::count_if(frames_, [command](const ReceivedFrame& frame) {
        return frame.bytes.size() > 2 && frame.bytes[2] == command;
    }));
}

void VirtualLock::ClearFrames()
{
    const std::lock_guard lock(mutex_);
    frames_.clear();
}

bool VirtualLock::WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return framesChanged_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

UpgradeRecord VirtualLock::Upgrade() const
{
    const std::lock_guard lock(mutex_);
    return model_.upgrade;
}

bool VirtualLock::HungUp() const
{
    return hungUp_;
}

// Waits on the line and on the wake pipe only; a frame left unfinished wakes the loop when
// its inter-byte gap runs out, bytes held by the adapter when its timer does.
void VirtualLock::Serve()
{
    std::array<std::uint8_t, 1024> chunk{};
    while (!stopping_ && !hungUp_) {
        const std::optional<Instant> timer = NextTimer();
        const timespec timeout = timer ? TimeLeft(*timer) : timespec{};
        pollfd fds[2] = {{master_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        const int ready = ppoll(fds, 2, timer ? &timeout : nullptr, nullptr);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            const ssize_t got = read(master_, chunk.data(), chunk.size());
            if (got < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            }
            if (got > 0) {
                const auto bytes = std::span(chunk).first(static_cast<std::size_t>(got));
                const Instant arrival = MonotonicNow();
                if (options_.echo) {
                    Send(bytes);
                }
                TakeBytes(bytes, arrival);
            }
        } else if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return;  // cannot happen while we hold the slave; never spin on it
        }
        if (!ReleaseHeld()) {
            return;
        }
        if (!pending_.empty() && MonotonicNow() >= lastByteAt_ + InterByteGap) {
            DropPending();
        }
    }
}

// A length outside what a request can have means the lock has lost the frame boundary: it
// throws away what it holds and takes the next byte as the start of a frame.
void VirtualLock::TakeBytes(std::span<const std::uint8_t> bytes, Instant arrival)
{
    if (pending_.empty()) {
        pendingSince_ = std::max(arrival, receiverFreeAt_);
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    lastByteAt_ = arrival;
    while (pending_.size() >= 2 && !stopping_ && !hungUp_) {
        const std::size_t length = FrameLength(pending_);
        if (length < MinRequest || length > MaxRequest) {
            DropPending();
            return;
        }
        if (pending_.size() < length) {
            return;
        }
        std::vector<std::uint8_t> frame(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length));
        const Instant firstByte = pendingSince_;
        pendingSince_ = std::max(arrival, firstByte + WireByteTime * static_cast<long>(length));
        HandleFrame(std::move(frame), firstByte);
    }
}

void VirtualLock::DropPending()
{
    RecordAndAnswer(std::exchange(pending_, {}), false);
}

void VirtualLock::HandleFrame(std::vector<std::uint8_t> frame, Instant firstByte)
{
    if (options_.pace9600) {
        receiverFreeAt_ = firstByte + WireByteTime * static_cast<long>(frame.size());
        if (!WaitUntil(receiverFreeAt_)) {
            return;
        }
    }
    const bool sound = Crc16(frame) == 0;
    const std::optional<LockResponse> response = RecordAndAnswer(std::move(frame), sound);
    if (!response) {
        return;
    }
    if (response->delayMs > 0 && !WaitUntil(MonotonicNow() + std::chrono::milliseconds{response->delayMs})) {
        return;
    }
    if (response->hangUp) {
        HangUp();
        return;
    }
    Send(AsTheToolReceives(std::move(response->bytes)));
    if (response->upgradeFinished && options_.onUpgradeFinished) {
        options_.onUpgradeFinished(Upgrade());
    }
}

// The frame is on record, and the state changed, before any reply leaves: whoever got the
// reply finds both. Only a sound frame gets a response, and only from a lock: a loopback plug
// just lets the frames pass.
std::optional<LockResponse> VirtualLock::RecordAndAnswer(std::vector<std::uint8_t> bytes, bool sound)
{
    ReceivedFrame received{std::move(bytes), sound};
    std::optional<LockResponse> response;
    {
        const std::lock_guard lock(mutex_);
        if (sound && !options_.echo) {
            const std::span<const std::uint8_t> frame(received.bytes);
            response = model_.Respond(frame.subspan(2, frame.size() - FrameOverhead));
        }
        frames_.push_back(received);
    }
    framesChanged_.notify_all();
    if (options_.onFrame) {
        options_.onFrame(received);
    }
    return response;
}

// A pseudo-terminal's two ends share one set of line settings, so the speed the tool set is
// read on our side. It is read for every reply: the tool may change it between requests.
// A speed with no baud rate to it (B0, hang-up) lets nothing through.
std::vector<std::uint8_t> VirtualLock::AsTheToolReceives(std::vector<std::uint8_t> reply) const
{
    if (!options_.baud) {
        return reply;
    }
    termios line{};
    const std::optional<unsigned> toolBaud =
        tcgetattr(master_, &line) == 0 ? BaudOf(cfgetospeed(&line)) : std::nullopt;
    if (toolBaud == options_.baud) {
        return reply;
    }
    return toolBaud ? ReceivedAtSpeed(reply, *options_.baud, *toolBaud) : std::vector<std::uint8_t>{};
}

// Paced, byte i is on the wire at a time counted from the start, and the adapter takes it at
// that time even when this thread is late for it: a busy machine delays the bytes, but the
// pieces the adapter makes of them stay those of the line.
void VirtualLock::Send(std::span<const std::uint8_t> bytes)
{
    if (!options_.pace9600) {
        Emit(bytes, MonotonicNow());
        return;
    }
    const Instant start = MonotonicNow();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const Instant onTheWire = start + WireByteTime * static_cast<long>(i + 1);
        if (!WaitUntil(onTheWire) || !Emit(bytes.subspan(i, 1), onTheWire)) {
            return;
        }
    }
}

// Bytes leave the lock into the adapter, which passes on what it does not hold.
bool VirtualLock::Emit(std::span<const std::uint8_t> bytes, Instant leftTheLock)
{
    return WriteAll(adapter_.Take(bytes, leftTheLock));
}

// Passes on the bytes whose timer has run out, if any.
bool VirtualLock::ReleaseHeld()
{
    return WriteAll(adapter_.Release(MonotonicNow()));
}

// The master is non-blocking: a tool that stops reading fills the pty's buffer, and then we
// wait for room, or for Stop.
bool VirtualLock::WriteAll(std::span<const std::uint8_t> bytes)
{
    if (!bytes.empty() && options_.onDelivered) {
        options_.onDelivered(bytes);
    }
    while (!bytes.empty()) {
        const ssize_t written = write(master_, bytes.data(), bytes.size());
        if (written > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        pollfd fds[2] = {{master_, POLLOUT, 0}, {wakeRead_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            return false;
        }
        if (fds[1].revents != 0) {
            return false;
        }
    }
    return true;
}

// The earliest of the unfinished frame's gap and the held bytes' timer; empty while neither
// runs.
std::optional<VirtualLock::Instant> VirtualLock::NextTimer() const
{
    std::optional<Instant> next = adapter_.ReleaseAt();
    if (!pending_.empty()) {
        const Instant gapEnds = lastByteAt_ + InterByteGap;
        next = next ? std::min(*next, gapEnds) : gapEnds;
    }
    return next;
}

// Sleeps until the deadline; held bytes whose timer runs out meanwhile go out on time. Stop
// cuts the wait short (false).
bool VirtualLock::WaitUntil(Instant deadline)
{
    for (auto release = adapter_.ReleaseAt(); release && *release <= deadline; release = adapter_.ReleaseAt()) {
        if (!Sleep(*release) || !ReleaseHeld()) {
            return false;
        }
    }
    return Sleep(deadline);
}

// ppoll() on the wake pipe: a timeout to the nanosecond, cut short by Stop (false).
bool VirtualLock::Sleep(Instant deadline) const
{
    pollfd wake{wakeRead_, POLLIN, 0};
    for (;;) {
        const timespec left = TimeLeft(deadline);
        const int ready = ppoll(&wake, 1, &left, nullptr);
        if (ready > 0) {
            return false;
        }
        if (ready == 0 || errno != EINTR) {
            return !stopping_;
        }
    }
}

// As if the cable were pulled: the tool's side of the pty sees a hang-up once the master
// and our own hold on the slave are gone.
void VirtualLock::HangUp()
{
    hungUp_ = true;
    CloseFd(master_);
    CloseFd(slave_);
}
