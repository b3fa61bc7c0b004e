#pragma once

// KASETRON_STANDIN_UPGRADE as one test needs it. Every test program starts with it at 1
// (PortGuard.cpp), and gets that back when the test ends.

#include <stdlib.h>

#include <optional>
#include <string>

#include "LockAction.h"

class StandInUpgradeSetting {
public:
    // No value: the variable is unset.
    explicit StandInUpgradeSetting(const std::optional<std::string>& value)
    {
        if (value)
            setenv(Service::StandInUpgradeVariable, value->c_str(), 1);
        else
            unsetenv(Service::StandInUpgradeVariable);
    }
    ~StandInUpgradeSetting() { setenv(Service::StandInUpgradeVariable, "1", 1); }
    StandInUpgradeSetting(const StandInUpgradeSetting&) = delete;
    StandInUpgradeSetting& operator=(const StandInUpgradeSetting&) = delete;
};
