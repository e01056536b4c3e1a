/*
 * Keeps strings in a vector behind int counts and indexes and hands them out read-only, so a
 * stored string changes only by removal.
 */
#pragma once
// An ordered list of strings: the path list of the searches.

#include <vector>

#include "platform/CString.h"

class CStringArray {
 public:
  int GetSize() const { return static_cast<int>(m_items.size()); }
  bool IsEmpty() const { return m_items.empty(); }
  int Add(CString s) { m_items.push_back(std::move(s)); return GetSize() - 1; }
  // The caller keeps i in [0, GetSize()); it is not checked here.
  const CString& GetAt(int i) const { return m_items[static_cast<std::size_t>(i)]; }
  const CString& operator[](int i) const { return GetAt(i); }
  // Later strings move down one: after RemoveAt(2), the old item 3 is at 2.
  void RemoveAt(int i) { m_items.erase(m_items.begin() + i); }
  void RemoveAll() { m_items.clear(); }

  auto begin() const { return m_items.begin(); }
  auto end() const { return m_items.end(); }
  const std::vector<CString>& Items() const { return m_items; }

 private:
  std::vector<CString> m_items;
};
