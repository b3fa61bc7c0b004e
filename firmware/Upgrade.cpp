/*
 * Brings a lock with a lower version up to the firmware image and waits for it to return. The
 * version and image checks come first and touch neither port nor observer. Then the header, the
 * blocks in order and the completion record go out under longer read timeouts, and the normal
 * timeouts are restored before the wait.
 */
#include "Upgrade.h"

#include <chrono>

namespace {

// A port that refuses its timeouts is closed; the requests that follow then fail as CommErr
// instead of running with timeouts nobody chose.
void SetTimeoutsOrClose(P40Bank& lock, int extraReadMs)
{
    if (lock.Port != 0 && !lock.SetTimeouts(extraReadMs)) {
        lock.ClosePort();
    }
}

}  // namespace

bool UpgradeDue(std::uint16_t lockVersion, std::span<const std::uint8_t> image)
{
    return ImageVersion(image) > lockVersion;
}

bool AwaitSameLock(P40Bank& lock, std::uint16_t deviceWord)
{
    const std::uint16_t versionBefore = lock.Version;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LockRestartMs);
    // The lock is asked before the clock is read, so it gets at least one try; a closed port ends
    // the wait early.
    do {
        if (lock.Identify() && lock.DeviceWord == deviceWord)
            return true;
    } while (lock.Port != 0 && std::chrono::steady_clock::now() < deadline);
    lock.ClosePort();
    lock.Version = versionBefore;
    lock.DeviceWord = deviceWord;
    return false;
}

UpgradeOutcome UpgradeIfNeeded(P40Bank& lock, UpgradeObserver& observer, std::span<const std::uint8_t> image)
{
    if (!UpgradeDue(lock.Version, image)) {
        return UpgradeOutcome::NotNeeded;
    }
    if (!ImageIsValid(image)) {
        return UpgradeOutcome::InvalidImage;
    }
    const std::uint16_t blockCount = BlockCount(image);
    observer.UpgradeBegins(blockCount);
    SetTimeoutsOrClose(lock, UpgradeExtraReadMs);
    lock.UpgradeStart(Header(image));
    for (std::uint16_t block = 0; block < blockCount; ++block) {
        observer.UpgradeBlock(block);
        lock.UpgradeBlock(block, Block(block, image));
    }
    observer.UpgradeBlock(blockCount);
    lock.UpgradeFinish(CompletionRecordFor(lock.DeviceWord, image));
    observer.UpgradeEnds();
    SetTimeoutsOrClose(lock, 0);
    // The device word is passed by value, so the wait compares with the word held before it,
    // whatever Identify stores in the lock meanwhile.
    return AwaitSameLock(lock, lock.DeviceWord) ? UpgradeOutcome::Done : UpgradeOutcome::NotBack;
}
