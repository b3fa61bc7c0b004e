#include "ProcessExit.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "ProcessExitOs.h"

namespace {

// A signal handler reads and claims these, so they must never hide a lock.
static_assert(std::atomic<ProcessExitCleanup>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

std::array<std::atomic<ProcessExitCleanup>, ProcessExitCleanupCapacity> cleanups{};
// Set by whichever exit runs the cleanup in that place first; every later exit passes it by.
std::array<std::atomic<bool>, ProcessExitCleanupCapacity> cleanupStarted{};

std::terminate_handler terminateBefore = nullptr;

// The handler that was there before (the C++ library's prints the exception) ends the
// program; should it return, abort does.
[[noreturn]] void RunCleanupsAndTerminate()
{
    RunProcessExitCleanups();
    if (terminateBefore != nullptr)
        terminateBefore();
    std::abort();
}

}  // namespace

bool OnProcessExit(ProcessExitCleanup cleanup)
{
    for (std::atomic<ProcessExitCleanup>& place : cleanups) {
        ProcessExitCleanup found = nullptr;
        if (place.compare_exchange_strong(found, cleanup) || found == cleanup)
            return true;
    }
    return false;
}

void RunCleanupsOnEveryExit()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        std::atexit(RunProcessExitCleanups);
        terminateBefore = std::set_terminate(RunCleanupsAndTerminate);
        ProcessExitOs::RunCleanupsOnTerminatingSignals();
    });
}

void RunProcessExitCleanups()
{
    for (std::size_t place = 0; place < cleanups.size(); ++place) {
        const ProcessExitCleanup cleanup = cleanups[place].load();
        if (cleanup != nullptr && !cleanupStarted[place].exchange(true))
            cleanup();
    }
}
