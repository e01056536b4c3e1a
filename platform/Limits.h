#pragma once
#include <cstddef>

// Longest path, working directory, search pattern or listed path the
// program handles, in bytes (a 260-byte buffer with its terminator).
inline constexpr std::size_t kMaxPathChars = 259;
// Longest directory, name or extension part of a split path.
inline constexpr std::size_t kMaxPartChars = 255;
