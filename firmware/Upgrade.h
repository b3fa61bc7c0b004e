#pragma once

// The firmware upgrade, written once for the window and the command line. The front end
// sees it through an observer: the block count when it begins, the block about to be sent,
// and the end.

#include <cstdint>
#include <span>

#include "FirmwareImage.h"
#include "P40Bank.h"

inline constexpr int UpgradeExtraReadMs = 1000;  // the lock answers slower while it flashes
// After the finishing record the lock restarts into the new firmware: it is asked to identify
// itself on its port again and again for this long.
inline constexpr int LockRestartMs = 2000;

class UpgradeObserver {
public:
    virtual ~UpgradeObserver() = default;
    // Before the first frame: the indicator shows 0 of blockCount.
    virtual void UpgradeBegins(int blockCount) = 0;
    // Before block `block` is sent; called once more with block == blockCount after the last.
    virtual void UpgradeBlock(int block) = 0;
    // After the finishing record was acknowledged.
    virtual void UpgradeEnds() = 0;
};

// NotNeeded: the lock is as new as the image or newer. InvalidImage: the lock is older but the
// image fails its check; nothing was sent and the observer heard nothing, so the caller
// reports it and goes on as if the lock were up to date. Done: the lock acknowledged the
// whole image and came back on its port; NotBack: it acknowledged the whole image but did not
// come back (its port is closed, and the next command fails as a communication error).
enum class UpgradeOutcome { NotNeeded, InvalidImage, Done, NotBack };

bool UpgradeDue(std::uint16_t lockVersion, std::span<const std::uint8_t> image = BuiltInImage());

// With the lock identified and its port open: when the lock is older than the image, send
// the image, restore the normal timeouts and await the lock on the same port. Every lock of
// the model reports the same device word, so a lock on another port may be another lock
// altogether: only the port that was upgraded is asked, and only a lock with the same device
// word is taken. A CommErr from the lock passes through and leaves the rest undone.
UpgradeOutcome UpgradeIfNeeded(P40Bank& lock, UpgradeObserver& observer,
                               std::span<const std::uint8_t> image = BuiltInImage());

// Asks the open port for the lock until it answers with `deviceWord` or LockRestartMs have
// passed; then the port is closed, and the identification before stays what the lock link
// knows. True when the lock is back.
bool AwaitSameLock(P40Bank& lock, std::uint16_t deviceWord);
