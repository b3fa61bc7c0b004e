#include "Upgrade.h"

#include "SerialPorts.h"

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

UpgradeOutcome UpgradeIfNeeded(P40Bank& lock, UpgradeObserver& observer, std::span<const std::uint8_t> image,
                               std::optional<std::uint32_t> searchMask)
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
    // Whether the lock comes back is the caller's concern: with no lock found no port is
    // open, and the next command fails as a communication error.
    lock.Connect(searchMask ? *searchMask : SerialOs::ScanMask());
    return UpgradeOutcome::Done;
}
