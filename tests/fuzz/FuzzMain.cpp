// The libFuzzer entry of one target, chosen by name when the executable is built. A broken
// invariant stops the run with a trap, so libFuzzer keeps the input as a crash.

#include <cstdio>
#include <cstdlib>

#include "FuzzTargets.h"

namespace {

const FuzzTarget& ThisTarget()
{
    static const FuzzTarget* const target = FindFuzzTarget(KASETRON_FUZZ_TARGET);
    if (target == nullptr) {
        std::fprintf(stderr, "no fuzz target named %s\n", KASETRON_FUZZ_TARGET);
        std::abort();
    }
    return *target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        ThisTarget().run(std::span(data, size));
    } catch (const BrokenInvariant& broken) {
        std::fprintf(stderr, "broken invariant in %s: %s\n", KASETRON_FUZZ_TARGET, broken.what());
        __builtin_trap();
    }
    return 0;
}
