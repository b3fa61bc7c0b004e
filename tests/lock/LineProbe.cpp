/*
 * Link-time wrappers stand in front of ioctl(), read() and tcsetattr(): each checks whether a test
 * has armed it, then answers itself or hands the call to its __real_ counterpart. The functions in
 * LineProbe arm them and read back what they counted. The queue script sits behind a mutex, the
 * end-of-file and signal probes are atomics, and the serial driver lives in a shared mapping.
 * Reset() disarms all of them, so one test's script does not reach the next.
 */
#include "LineProbe.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <mutex>
#include <optional>

extern "C" int __real_ioctl(int fd, unsigned long request, ...);
extern "C" ssize_t __real_read(int fd, void* buffer, size_t count);
extern "C" int __real_tcsetattr(int fd, int action, const termios* line);

namespace {

constexpr int NoDescriptor = -1;

std::mutex guard;
int queueFd = NoDescriptor;
std::vector<int> queueCounts;
std::size_t queueNext = 0;
int queueQueries = 0;
std::atomic<int> endOfFileFd{NoDescriptor};
std::atomic<int> readsOnFd{0};
std::atomic<int> signalFd{NoDescriptor};
std::atomic<int> signalToRaise{0};

// Plain fields, no lock: a signal handler reaches them through ioctl.
struct SerialDriver {
    bool acting;
    int refusal;
    serial_struct settings;
    int setRequests;
};

SerialDriver& SharedSerialDriver()
{
    // Anonymous memory starts zeroed, so no driver acts at first. The mapping is made on the first
    // call, so that call must come before fork() for parent and child to share it.
    static auto* const driver = static_cast<SerialDriver*>(
        mmap(nullptr, sizeof(SerialDriver), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    return *driver;
}

// The driver's answer, or nothing where the request is not one it takes.
std::optional<int> AnswerAsSerialDriver(unsigned long request, void* argument)
{
    SerialDriver& driver = SharedSerialDriver();
    if (!driver.acting || (request != TIOCGSERIAL && request != TIOCSSERIAL))
        return std::nullopt;
    auto* settings = static_cast<serial_struct*>(argument);
    if (request == TIOCGSERIAL) {
        *settings = driver.settings;
        return 0;
    }
    // Counted before the refusal check, so refused requests show too; a refusal leaves the stored
    // settings as they were.
    ++driver.setRequests;
    if (driver.refusal != 0) {
        errno = driver.refusal;
        return -1;
    }
    driver.settings = *settings;
    return 0;
}

bool ScriptedQueue(int fd, int* queued)
{
    std::lock_guard lock(guard);
    // The empty check also keeps size() - 1 below from wrapping round. With counts {5, 3} the
    // index runs 0, 1, 1, so the answers are 5, 3, 3.
    if (fd != queueFd || queueCounts.empty())
        return false;
    *queued = queueCounts[std::min(queueNext, queueCounts.size() - 1)];
    ++queueNext;
    ++queueQueries;
    return true;
}

}  // namespace

extern "C" int __wrap_ioctl(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    // Comparing the request first means the mutex is taken for TIOCOUTQ alone; other requests from
    // a signal handler never touch it.
    if (request == TIOCOUTQ && ScriptedQueue(fd, static_cast<int*>(argument)))
        return 0;
    if (const std::optional<int> answer = AnswerAsSerialDriver(request, argument))
        return *answer;
    return __real_ioctl(fd, request, argument);
}

extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t count)
{
    if (fd != endOfFileFd.load())
        return __real_read(fd, buffer, count);
    ++readsOnFd;
    errno = EAGAIN;
    return 0;
}

// The signal's handler may set lines itself: the probe is disarmed before it is raised.
extern "C" int __wrap_tcsetattr(int fd, int action, const termios* line)
{
    // A failed exchange overwrites its expected value, so it works on a copy and `fd` reaches the
    // real call intact.
    int armed = fd;
    if (fd != NoDescriptor && signalFd.compare_exchange_strong(armed, NoDescriptor))
        raise(signalToRaise.load());
    return __real_tcsetattr(fd, action, line);
}

namespace LineProbe {

void ScriptOutputQueue(int fd, std::vector<int> counts)
{
    std::lock_guard lock(guard);
    queueFd = fd;
    queueCounts = std::move(counts);
    queueNext = 0;
    queueQueries = 0;
}

int OutputQueueQueries()
{
    std::lock_guard lock(guard);
    return queueQueries;
}

void EndOfFileOn(int fd)
{
    readsOnFd = 0;
    endOfFileFd = fd;
}

int ReadsOn(int fd)
{
    return fd == endOfFileFd.load() ? readsOnFd.load() : 0;
}

void SignalBeforeNextLineSetting(int fd, int signal)
{
    // The descriptor arms the probe, so the signal number must be in place before it.
    signalToRaise = signal;
    signalFd = fd;
}

void ActAsSerialDriver(const serial_struct& settings, int refusal)
{
    SharedSerialDriver() = {true, refusal, settings, 0};
}

serial_struct SerialDriverSettings()
{
    return SharedSerialDriver().settings;
}

int SerialDriverSetRequests()
{
    return SharedSerialDriver().setRequests;
}

void Reset()
{
    SharedSerialDriver() = {};
    ScriptOutputQueue(NoDescriptor, {});
    endOfFileFd = NoDescriptor;
    readsOnFd = 0;
    signalFd = NoDescriptor;
}

}  // namespace LineProbe
