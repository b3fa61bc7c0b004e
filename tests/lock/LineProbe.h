#pragma once

// What a pseudo-terminal cannot show of a real line, put in by the test program's link: the
// serial layer's ioctl(), read() and tcsetattr() go through here (the link wraps the three
// symbols). Every other descriptor and request passes straight on.
//   - A UART's output queue: TIOCOUTQ reports bytes still waiting to go out (a pty reports 0
//     even with a thousand bytes unread).
//   - A device gone for good: read() returns 0, with errno left as some earlier call set it.
//   - A signal at a chosen moment: just before the line settings of a descriptor change.
//   - A serial driver's settings (TIOCGSERIAL, TIOCSSERIAL), which a pseudo-terminal has none
//     of: one set for every descriptor, kept in memory that a forked child shares, so what a
//     death test's child sets shows in the test.

#include <linux/serial.h>

#include <vector>

namespace LineProbe {

// TIOCOUTQ on `fd` answers these counts, one per query; the last one stays.
void ScriptOutputQueue(int fd, std::vector<int> counts);
int OutputQueueQueries();
// Every read() on `fd` returns 0 and leaves errno at EAGAIN.
void EndOfFileOn(int fd);
int ReadsOn(int fd);
// The next tcsetattr() on `fd` raises `signal` first, once.
void SignalBeforeNextLineSetting(int fd, int signal);
// TIOCGSERIAL answers `settings`, or what TIOCSSERIAL set since; TIOCSSERIAL fails with
// `refusal` where it is not 0.
void ActAsSerialDriver(const serial_struct& settings, int refusal = 0);
serial_struct SerialDriverSettings();
// TIOCSSERIAL requests, the refused ones too.
int SerialDriverSetRequests();
// Back to the plain line.
void Reset();

}  // namespace LineProbe
