#pragma once

// The keys typed into NEdit and what the field keeps of them: the same cases for each front
// end's window, typed through its own toolkit.

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>

struct MachinesCase {
    const char* name;
    const char* typed;
    const char* text;
};

inline void PrintTo(const MachinesCase& machines, std::ostream* out)
{
    *out << machines.name;
}

inline std::string MachinesCaseName(const ::testing::TestParamInfo<MachinesCase>& info)
{
    return info.param.name;
}

inline constexpr std::array<MachinesCase, 9> MachinesKeys = {{
    {"Zero", "0", ""},
    {"One", "1", "1"},
    {"Two", "2", "2"},
    {"Three", "3", "3"},
    {"Four", "4", ""},
    {"Nine", "9", ""},
    {"Letter", "a", ""},
    {"Minus", "-", ""},
    {"TwoThenFour", "24", "2"},
}};
