// The upgrade on the memory line, where a port can refuse its timeouts (a Windows driver can).

#include <gtest/gtest.h>

#include <algorithm>

#include "CommErr.h"
#include "MemoryLine.h"
#include "Upgrade.h"

namespace {

using MemoryLine::EventKind;

class SilentObserver : public UpgradeObserver {
    void UpgradeBegins(int) override {}
    void UpgradeBlock(int) override {}
    void UpgradeEnds() override {}
};

// An upgrade must not run with the short timeouts of a normal exchange: the lock answers
// slower while it writes its flash, and every block would be retried into a half-written
// image. A port that refuses the long ones is closed, and the upgrade fails before a frame.
TEST(UpgradeOnTheMemoryLine, RefusedLongTimeoutsCloseThePortBeforeAnyFrame)
{
    MemoryLine::Faults faults;
    faults.refusedTimeouts = 2;  // the first is set when the port opens
    MemoryLine::Reset({}, faults);
    P40Bank lock;
    ASSERT_TRUE(lock.SelectPort(1));
    lock.Version = 0;
    SilentObserver observer;

    EXPECT_THROW(UpgradeIfNeeded(lock, observer), CommErr);

    const auto& events = MemoryLine::Recorded().events;
    const auto refused = std::find_if(events.begin(), events.end(),
                                      [](const auto& event) { return event.kind == EventKind::TimeoutsRefused; });
    ASSERT_NE(refused, events.end());
    ASSERT_NE(refused + 1, events.end());
    EXPECT_EQ(refused[1].kind, EventKind::Closed);
    EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](const auto& event) { return event.kind == EventKind::Wrote; }));
    EXPECT_EQ(lock.Port, 0);
    EXPECT_TRUE(MemoryLine::Recorded().misuse.empty());
}

}  // namespace
