#pragma once
// The recent-file list: up to four paths, newest first. A path that names
// the same file as an entry moves that entry to the top. Kept in the profile
// file under "Recent File List" as File1..File4. Paths are kept as the bytes
// they are.

#include <functional>
#include <string>
#include <vector>

#include "core/Services.h"

class CRecentFileList : public IRecentFileList {
 public:
  static constexpr int kSize = 4;

  // Whether path can be kept: stored in the profile and read back whole. A
  // path longer than the path limit, or holding a line break or a NUL, can't.
  static bool CanKeep(const std::string& path);

  // How the File menu names an entry: the path by the display rule, and when
  // that is longer than maxChars characters, the file name with as many of
  // the leading and trailing directories as fit, taken in turn, and "…" for
  // the ones left out ("/home/u/…/dir/app.exe"). A file name longer than the
  // bound on its own keeps its start and end around a "…". The entry itself
  // (the path opened) is unchanged.
  static constexpr std::size_t kMenuNameChars = 48;
  static std::string MenuName(const std::string& path, std::size_t maxChars = kMenuNameChars);

  // A path that can't be kept is not added: the document still opens, the
  // list stays as it was (an older entry for the same file keeps its place).
  void AddToRecentFileList(const std::string& path) override;
  void Remove(int index);
  const std::vector<std::string>& Entries() const { return m_entries; }
  // Called after each change of the entries (not after ReadList).
  void SetOnChanged(std::function<void()> onChanged) { m_onChanged = std::move(onChanged); }
  bool IsEmpty() const { return m_entries.empty(); }

  // Reads File1..File4, skipping empty keys, duplicates and values too long
  // to be a path this list wrote.
  void ReadList(const std::string& profile);
  // Writes the entries as File1..FileN and deletes the keys after them, so
  // that the list reads back as it is; an entry that fails to be written is
  // left out rather than leave an older one in its key. False when some entry
  // or stale key could not be written.
  bool WriteList(const std::string& profile) const;

 private:
  std::vector<std::string> m_entries;
  std::function<void()> m_onChanged;
};
