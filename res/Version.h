#pragma once
// The program's version record, for the About box and anything else that
// names the release.

inline constexpr const char* kVersionProductName = "VELKIN";
inline constexpr const char* kVersionProduct = "1.9";
// File version, as four numbers and as text.
inline constexpr int kVersionFileNumbers[4] = {3, 10, 0, 2};
inline constexpr const char* kVersionFile = "3.10.0.2";
inline constexpr const char* kVersionFileDescription = "VELKIN Windows Dynamic Link Library Investigator";
inline constexpr const char* kVersionInternalName = "velkin";
// The line under the icon in the About box.
inline constexpr const char* kVersionAboutLine = "VELKIN Version 1.9 (32-Bit)";
