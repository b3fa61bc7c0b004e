#pragma once

#include <ostream>

#include "Upgrade.h"

// The upgrade's progress on the command line: a bar redrawn in place on a terminal, one
// line per block otherwise (a log, a pipe).
class UpgradeProgress : public UpgradeObserver {
public:
    UpgradeProgress(std::ostream& out, bool terminal) : out(out), terminal(terminal) {}
    // An upgrade cut short leaves the bar's line ended, so the message that follows stands on
    // a line of its own.
    ~UpgradeProgress();
    UpgradeProgress(const UpgradeProgress&) = delete;
    UpgradeProgress& operator=(const UpgradeProgress&) = delete;

    void UpgradeBegins(int blockCount) override;
    void UpgradeBlock(int block) override;
    void UpgradeEnds() override;

private:
    std::ostream& out;
    bool terminal;
    int blocks = 0;
    bool barShown = false;  // a bar line is on the terminal and not yet ended
};
