#pragma once

// Another program holding a device, as a terminal program or a second copy of the tool does,
// until the object goes.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <string>

// Flock and ExclusiveMode keep the tool out; Open only has the device open, as a terminal
// program does, and reads nothing of it.
enum class Hold { Flock, ExclusiveMode, Open };

inline constexpr int FirstOtherDescriptor = 3;  // after stdin, stdout and stderr
inline constexpr int LastDescriptorClosed = 1024;

inline void PrintTo(Hold hold, std::ostream* out)
{
    *out << (hold == Hold::Flock ? "Flock" : hold == Hold::ExclusiveMode ? "ExclusiveMode" : "Open");
}

// Another program holding a device until it is let go. The child makes only system calls
// between fork and _exit, so it is safe beside the virtual locks' threads.
class OtherProgramHolding {
public:
    explicit OtherProgramHolding(const std::string& path, Hold hold = Hold::Flock)
    {
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) {
            return;
        }
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            close(release[1]);
            // A program of its own keeps none of the test's descriptors: a virtual lock's
            // pseudo-terminal master among them would make it that line's far end.
            for (int fd = FirstOtherDescriptor; fd < LastDescriptorClosed; ++fd)
                if (fd != ready[1] && fd != release[0])
                    close(fd);
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
            const bool taken = hold == Hold::Flock           ? flock(fd, LOCK_EX | LOCK_NB) == 0
                               : hold == Hold::ExclusiveMode ? ioctl(fd, TIOCEXCL) == 0
                                                             : true;
            const char held = fd >= 0 && taken ? 'y' : 'n';
            [[maybe_unused]] const ssize_t told = write(ready[1], &held, 1);
            char ignored = 0;
            [[maybe_unused]] const ssize_t waited = read(release[0], &ignored, 1);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char held = 'n';
        holding_ = child_ > 0 && read(ready[0], &held, 1) == 1 && held == 'y';
        close(ready[0]);
    }
    ~OtherProgramHolding()
    {
        if (release_ >= 0) {
            close(release_);
        }
        if (child_ > 0) {
            waitpid(child_, nullptr, 0);
        }
    }
    OtherProgramHolding(const OtherProgramHolding&) = delete;
    OtherProgramHolding& operator=(const OtherProgramHolding&) = delete;

    bool Holding() const { return holding_; }
    pid_t Pid() const { return child_; }
    // The name the system gives it (/proc/PID/comm).
    std::string Name() const
    {
        std::ifstream comm("/proc/" + std::to_string(child_) + "/comm");
        std::string name;
        std::getline(comm, name);
        return name;
    }
    // " (name, PID n)", as the tool names a holder.
    std::string AsNamed() const { return " (" + Name() + ", PID " + std::to_string(child_) + ")"; }

private:
    pid_t child_ = -1;
    int release_ = -1;
    bool holding_ = false;
};
