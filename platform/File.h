#pragma once
// A file opened for reading, with the failure causes that the open operation
// turns into the user's messages.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

class CFileException : public std::exception {
 public:
  enum Cause {
    none = 0,
    genericException,
    fileNotFound,
    badPath,
    tooManyOpenFiles,
    accessDenied,
    invalidFile,
    removeCurrentDir,
    directoryFull,
    badSeek,
    hardIO,
    sharingViolation,
    lockViolation,
    diskFull,
    endOfFile,
  };

  CFileException() = default;
  CFileException(Cause cause, int osError, std::string fileName = {})
      : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName)) {}

  // Maps an errno value to the cause a user would be told about.
  static Cause OsErrorToCause(int err);

  const char* what() const noexcept override { return "file exception"; }

  Cause m_cause = none;
  int m_lOsError = 0;
  std::string m_strFileName;
  std::uint64_t m_nLengthAtOpen = 0;
  // The type bits (S_IFMT) of what the name led to when the open refused it
  // for being no regular file: a directory, FIFO, device or socket; else 0.
  unsigned m_nFileType = 0;
};

// Makes room in the process's descriptor table for count more open files
// than it holds now (within its limit), so that opens that follow never
// grow it. A process with several threads that outgrows the table waits
// for every processor to pass through the scheduler (milliseconds) before
// the larger one takes over; a caller about to keep many files open while
// threads open more grows it once, beforehand.
void ReserveDescriptors(std::size_t count);

// Opens path with flags (O_NOFOLLOW added) when it leads to the regular file
// dev/ino, without /proc and without opening anything else: each folder on
// the way and each link is looked at through an O_PATH | O_NOFOLLOW
// descriptor (no driver's open runs), a link is followed by reading it, and
// the last name is opened relative to the folder just checked, only once its
// status shows that file. The descriptor, or -1 with errno (ENXIO when the
// name leads elsewhere). CFile falls back on it where /proc is not mounted.
int OpenJudgedFile(const char* path, int flags, std::uint64_t dev, std::uint64_t ino);

class CFile {
 public:
  enum OpenFlags : unsigned {
    modeRead = 0x0000,
    shareDenyWrite = 0x0020,
  };
  static constexpr int hFileNull = -1;

  CFile() = default;
  ~CFile();
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  // Hands the open file (and what Find found) over; the source is left closed.
  CFile(CFile&& other) noexcept;
  CFile& operator=(CFile&& other) noexcept;

  // Opens the file for reading. Only regular files open: a directory fails as
  // access denied (as on Windows), a FIFO, socket or device as an invalid file,
  // without ever blocking. On failure returns false and fills *error.
  bool Open(const char* path, unsigned flags, CFileException* error);
  // Open in two steps, for a caller with checks to make in between: Find
  // looks the name up and reads its status without opening anything (false
  // and *error as Open would give when the name leads nowhere), OpenFound
  // then opens what was found as Open does.
  bool Find(const char* path, CFileException* error);
  bool OpenFound(CFileException* error);
  // Reads up to count bytes at the current position; fewer at the end of the
  // file. Throws CFileException on an OS error.
  unsigned Read(void* buffer, unsigned count);
  // Moves to an offset from the file's beginning. Throws on an OS error.
  std::uint64_t Seek(std::int64_t offset);
  std::uint64_t GetLength() const;
  // The size of the regular file when it was opened.
  std::uint64_t GetLengthAtOpen() const { return m_nLengthAtOpen; }
  // Closes the file; throws CFileException when the OS reports an error.
  void Close();
  // Closes the file, never throws.
  void Abort() noexcept;

  int m_hFile = hFileNull;

 private:
  bool Fail(CFileException* error, CFileException::Cause cause, int err);
  // Reopens what the name leads to through an O_PATH descriptor and /proc,
  // when it is the file Find judged. False, with *error, on failure; fd is
  // left -1 where /proc is not there.
  bool ReopenThroughProc(int& fd, CFileException* error);

  std::string m_strFileName;
  std::uint64_t m_nLengthAtOpen = 0;
  // What Find found: the status of the file the name led to.
  bool m_bFound = false;
  unsigned m_nFoundMode = 0;
  std::uint64_t m_nFoundDev = 0;
  std::uint64_t m_nFoundIno = 0;
};

// Whether two regular files hold the same bytes, read through CFile; nullopt
// when either can't be read.
std::optional<bool> SameFileContent(const std::string& a, const std::string& b);
