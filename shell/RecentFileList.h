#pragma once
// The recent-file list: up to four paths, newest first. A path that names
// the same file as an entry moves that entry to the top. Kept in the profile
// file under "Recent File List" as File1..File4.

#include <string>
#include <vector>

#include "core/Services.h"

class CRecentFileList : public IRecentFileList {
 public:
  static constexpr int kSize = 4;

  void AddToRecentFileList(const std::string& path) override;
  void Remove(int index);
  const std::vector<std::string>& Entries() const { return m_entries; }
  bool IsEmpty() const { return m_entries.empty(); }

  void ReadList(const std::string& profile);
  void WriteList(const std::string& profile) const;

 private:
  std::vector<std::string> m_entries;
};
