// Runs inside the test guest, beside kasetron-cli, to read what only a real driver shows:
// the tty's serial flags, and how many written bytes a UART still holds when the lock link's
// write returns (a pseudo-terminal always says none). Prints one "key=value" line per reading.

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "P40Bank.h"
#include "RS232.h"

namespace {

constexpr int UsageError = 2;
constexpr std::chrono::milliseconds OutputHeldFor{200};

int Usage()
{
    std::fprintf(stderr,
                 "usage: guest-probe serial-flags DEVICE\n"
                 "       guest-probe queued-after-write PORT BYTES\n");
    return UsageError;
}

// Opening a tty that a program holds in exclusive mode is left to root, which the guest's
// checks are: the flags are read without disturbing that program's line.
int SerialFlags(const char* device)
{
    const int fd = open(device, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        std::printf("serial_flags=error:%s\n", std::strerror(errno));
        return 1;
    }
    serial_struct serial{};
    const bool read = ioctl(fd, TIOCGSERIAL, &serial) == 0;
    close(fd);
    if (!read) {
        std::printf("serial_flags=unsupported\n");
        return 1;
    }
    std::printf("serial_flags=0x%x low_latency=%d\n", static_cast<unsigned>(serial.flags),
                (serial.flags & ASYNC_LOW_LATENCY) != 0 ? 1 : 0);
    return 0;
}

int OutputQueue(int fd)
{
    int queued = -1;
    ioctl(fd, TIOCOUTQ, &queued);
    return queued;
}

// The emulated UART takes bytes as fast as they come, so the line is made to hold them the way
// a slow UART does: output suspended (tcflow), and resumed a while later from another thread,
// well within the write's timeout. Zero bytes: a frame length of zero, which the lock drops
// without an answer. The same count then goes through a plain write() with output suspended,
// whose queue shows that the driver's count is real; the lock link's write must leave none.
int QueuedAfterWrite(int port, std::size_t count)
{
    P40Bank line;
    if (!line.OpenPort(port, LockBaud, LockLineOptions, LockFlowOptions, LockQueueBytes, LockQueueBytes) ||
        !line.SetTimeouts(0)) {
        std::printf("open=failed\n");
        return 1;
    }
    const int fd = static_cast<int>(line.Handle);
    const std::vector<std::uint8_t> zeros(count, 0);
    tcflow(fd, TCOOFF);
    std::thread resume([fd] {
        std::this_thread::sleep_for(OutputHeldFor);
        tcflow(fd, TCOON);
    });
    line.WriteBytes(zeros);
    const int afterLockWrite = line.Port != 0 ? OutputQueue(fd) : -1;
    resume.join();
    if (line.Port == 0) {
        std::printf("lock_write=cut_short\n");
        return 1;
    }
    tcflow(fd, TCOOFF);
    const ssize_t written = write(fd, zeros.data(), zeros.size());
    const int afterPlainWrite = OutputQueue(fd);
    tcflow(fd, TCOON);
    tcdrain(fd);
    line.ClosePort();
    std::printf("queued_after_lock_write=%d queued_after_plain_write=%d plain_written=%zd\n", afterLockWrite,
                afterPlainWrite, written);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "serial-flags")
        return SerialFlags(args[1].c_str());
    if (args.size() == 3 && args[0] == "queued-after-write")
        return QueuedAfterWrite(std::atoi(args[1].c_str()), static_cast<std::size_t>(std::atoi(args[2].c_str())));
    return Usage();
}
