#pragma once

// The firmware upgrade, written once for the window and the command line. The front end
// sees it through an observer: the block count when it begins, the block about to be sent,
// and the end.

#include <cstdint>
#include <optional>
#include <span>

#include "FirmwareImage.h"
#include "P40Bank.h"

inline constexpr int UpgradeExtraReadMs = 1000;  // the lock answers slower while it flashes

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
// whole image and was looked for again.
enum class UpgradeOutcome { NotNeeded, InvalidImage, Done };

bool UpgradeDue(std::uint16_t lockVersion, std::span<const std::uint8_t> image = BuiltInImage());

// With the lock identified and its port open: when the lock is older than the image, send
// the image, restore the normal timeouts and find the lock again (Connect over `searchMask`,
// result not examined). The search after the upgrade covers only the ports the lock was
// looked for on: a caller limited to some ports passes their mask, so that a lock on another
// port never takes the upgraded one's place; by default, as in the window, the ports a search
// opens unasked, asked of the system only when an upgrade has run. A CommErr from the lock
// passes through and leaves the rest undone.
UpgradeOutcome UpgradeIfNeeded(P40Bank& lock, UpgradeObserver& observer,
                               std::span<const std::uint8_t> image = BuiltInImage(),
                               std::optional<std::uint32_t> searchMask = std::nullopt);
