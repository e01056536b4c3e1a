#pragma once
// The texts the user sees, shared by the desktop program and the CLI.

inline constexpr const char* kAppName = "VELKIN Windows Dynamic Link Library Investigator";
inline constexpr const char* kMsgNoFilesFound = "No Files Found";
inline constexpr const char* kMsgFileNotFound =
    "%1\nCannot find this file.\nPlease verify that the correct path and file name are given.";
inline constexpr const char* kMsgAccessDenied = "Unable to read from %1, it is opened by someone else.";
inline constexpr const char* kMsgDiskFull = "Destination disk drive is full.";
inline constexpr const char* kMsgUnexpectedError = "An unexpected error occured while reading %1.";
inline constexpr const char* kMsgFailedToOpen = "Failed to open document.";
inline constexpr const char* kMsgNotAModule = "not a PE or NE module";
