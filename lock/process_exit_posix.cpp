// The signals that end a process, on Linux: each one's handler runs the cleanups, then puts
// the default action back and raises the signal again, so the program ends exactly as the
// signal would have ended it (killed by it, a core dump where the default makes one).

#include <signal.h>

#include "ProcessExit.h"
#include "ProcessExitOs.h"

namespace {

// Every signal whose default action ends the process and that a handler can catch (signal(7)),
// and the real-time signals besides (EachTerminatingSignal).
constexpr int TerminatingSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,
    SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSYS,
};

template <typename Action>
void EachTerminatingSignal(Action action)
{
    for (const int signal : TerminatingSignals)
        action(signal);
    // Their numbers are known only at run time: the C library keeps the first few for itself.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        action(signal);
}

// Only async-signal-safe calls besides the cleanups: sigaction, raise.
void RunCleanupsAndEnd(int signal)
{
    RunProcessExitCleanups();
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigaction(signal, &defaultAction, nullptr);
    raise(signal);  // delivered with the default action as the handler returns
}

// Only a signal that would end the process by default is taken over: one that is ignored
// stays ignored, and one with a handler of its own (a sanitizer's, say) does not end the
// process by itself.
bool EndsTheProcess(int signal)
{
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL;
}

}  // namespace

namespace ProcessExitOs {

// While the cleanups run, no other signal breaks in: every signal waits until the handler
// has raised its own again.
void RunCleanupsOnTerminatingSignals()
{
    struct sigaction runCleanups {};
    runCleanups.sa_handler = RunCleanupsAndEnd;
    sigfillset(&runCleanups.sa_mask);
    EachTerminatingSignal([&](int signal) {
        if (EndsTheProcess(signal))
            sigaction(signal, &runCleanups, nullptr);
    });
}

}  // namespace ProcessExitOs
