#pragma once

// The COM numbers tests put virtual locks on (KASETRON_PORTS maps each to a pseudo-terminal).

inline constexpr int Com1 = 1;
inline constexpr int Com2 = 2;
inline constexpr int Com3 = 3;
inline constexpr int Com5 = 5;
