#pragma once

// A passive far end for the serial layer's tests: a pseudo-terminal whose master side the
// test reads and writes by hand, and whose line settings it can inspect or disturb.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

class PtyPeer {
public:
    PtyPeer()
    {
        // A program the test starts keeps neither end: holding the master would make it the
        // far end of the line.
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master);
        unlockpt(master);
        path = ptsname(master);
        // Keep the slave open ourselves so the master never sees a hang-up between the
        // tool's opens.
        slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios line{};
        tcgetattr(master, &line);
        cfmakeraw(&line);
        tcsetattr(master, TCSANOW, &line);
    }
    ~PtyPeer() { HangUp(); }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    const std::string& Path() const { return path; }

    void Send(const std::vector<std::uint8_t>& bytes) { (void)!write(master, bytes.data(), bytes.size()); }

    // What the tool has sent so far (waits up to `waitMs` for the first byte).
    std::vector<std::uint8_t> Received(int waitMs = 200)
    {
        std::vector<std::uint8_t> bytes;
        pollfd watched{master, POLLIN, 0};
        while (poll(&watched, 1, bytes.empty() ? waitMs : 20) > 0 && (watched.revents & POLLIN)) {
            std::uint8_t chunk[256];
            const ssize_t count = read(master, chunk, sizeof chunk);
            if (count <= 0)
                break;
            bytes.insert(bytes.end(), chunk, chunk + count);
        }
        return bytes;
    }

    termios Line() const
    {
        termios line{};
        tcgetattr(master, &line);
        return line;
    }
    void SetLine(const termios& line) { tcsetattr(master, TCSANOW, &line); }
    // A terminal's cooked mode at 19200 baud, unlike the lock's line in all that
    // ExpectLineAsBefore compares; returns the line as it then is.
    termios MakeCooked()
    {
        termios cooked = Line();
        cooked.c_lflag |= ICANON | ECHO | ISIG;
        cooked.c_iflag |= ICRNL;
        cfsetospeed(&cooked, B19200);
        cfsetispeed(&cooked, B19200);
        SetLine(cooked);
        return Line();
    }

    // Whether the tty is in exclusive mode (TIOCEXCL), which keeps every later open out.
    bool Exclusive() const
    {
        int exclusive = 0;
        return ioctl(slave, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    }

    void HangUp()
    {
        if (slave >= 0)
            close(slave);
        if (master >= 0)
            close(master);
        slave = master = -1;
    }

private:
    int master = -1;
    int slave = -1;
    std::string path;
};

// The line after the tool let go of it, against the cooked line it found.
inline void ExpectLineAsBefore(const termios& before, const termios& after)
{
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), B19200);
}
