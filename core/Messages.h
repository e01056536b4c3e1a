#pragma once
// The texts the user sees, shared by the desktop program and the CLI.

inline constexpr const char* kAppName = "VELKIN Windows Dynamic Link Library Investigator";
inline constexpr const char* kMsgNoFilesFound = "No Files Found";
// What the copied module list says for a module that was not found.
inline constexpr const char* kMsgModuleNotFound = "not found";
inline constexpr const char* kMsgFileNotFound =
    "%1\nCannot find this file.\nPlease verify that the correct path and file name are given.";
inline constexpr const char* kMsgAccessDenied = "Unable to read from %1, it is opened by someone else.";
inline constexpr const char* kMsgDiskFull = "Destination disk drive is full.";
inline constexpr const char* kMsgUnexpectedError = "An unexpected error occured while reading %1.";
inline constexpr const char* kMsgFailedToOpen = "Failed to open document.";
// Opens refused for a cause of their own ("%K": what the name is, such as
// "a directory" or "a FIFO (named pipe)").
inline constexpr const char* kMsgNotAFile = "%1\nThis is %K, not a file; nothing was read.";
inline constexpr const char* kMsgPermissionDenied = "Unable to read from %1: permission to read it is denied.";
inline constexpr const char* kMsgNotAModule = "not a PE or NE module";
// Opens the program refuses before reading anything: "%1" stands for the
// path, "%L" for the path limit. The first form is the desktop program's
// message box, the second one line without the path (the command-line tool
// prints "PATH: reason").
inline constexpr const char* kMsgPathTooLong = "%1\nThis path is longer than %L characters and cannot be opened.";
inline constexpr const char* kReasonPathTooLong = "the path is longer than %L characters";
inline constexpr const char* kMsgWorkingDirTooLong =
    "%1\nThe working directory is longer than %L characters and could not be restored after the open; "
    "nothing was read.";
inline constexpr const char* kReasonWorkingDirTooLong =
    "the working directory is longer than %L characters and could not be restored; nothing was read";
inline constexpr const char* kMsgWorkingDirUnreadable =
    "%1\nThe working directory cannot be read (it may have been removed), so it could not be restored after the "
    "open; nothing was read.";
inline constexpr const char* kReasonWorkingDirUnreadable =
    "the working directory cannot be read and could not be restored; nothing was read";
inline constexpr const char* kMsgCannotEnterDir = "%1\nThe directory of this file cannot be entered; nothing was read.";
inline constexpr const char* kReasonCannotEnterDir = "the directory of this file cannot be entered; nothing was read";
// One-line forms of the file-open failures.
inline constexpr const char* kReasonFileNotFound = "cannot find this file";
inline constexpr const char* kReasonAccessDenied = "unable to read from this file";
inline constexpr const char* kReasonNotAFile = "this is %K, not a file; nothing was read";
inline constexpr const char* kReasonPermissionDenied = "permission to read this file is denied";
inline constexpr const char* kReasonDiskFull = "destination disk drive is full";
inline constexpr const char* kReasonUnexpectedError = "an unexpected error occurred while reading this file";
inline constexpr const char* kReasonFailedToOpen = "failed to open document";
inline constexpr const char* kReasonEmptyName = "an empty argument names no file";
