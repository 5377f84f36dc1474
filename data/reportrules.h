#pragma once

// The bounds of a report's numbers, as the entry, the in-place editors and the server's
// CHECK constraints on WebResults admit them.
namespace report {

inline constexpr int minScore = 1;
inline constexpr int maxScore = 2160; // three 720 rounds
inline constexpr int minPlacement = 1;
inline constexpr int maxPlacement = 999;

} // namespace report
