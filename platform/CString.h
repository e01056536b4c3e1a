#pragma once
// A byte string with the small interface the module code needs. Text is
// handled as bytes (file names on Linux are byte strings, not UTF-8).

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

class CString {
 public:
  CString() = default;
  CString(const char* s) : m_str(s ? s : "") {}  // NOLINT: implicit like the framework's
  CString(std::string s) : m_str(std::move(s)) {}  // NOLINT
  CString(std::string_view s) : m_str(s) {}        // NOLINT

  int GetLength() const { return static_cast<int>(m_str.size()); }
  bool IsEmpty() const { return m_str.empty(); }
  const char* GetString() const { return m_str.c_str(); }
  operator const char*() const { return m_str.c_str(); }  // NOLINT
  const std::string& Str() const { return m_str; }
  std::string_view View() const { return m_str; }
  void Empty() { m_str.clear(); }

  char operator[](int i) const { return m_str[static_cast<std::size_t>(i)]; }
  CString& operator+=(std::string_view s) { m_str += s; return *this; }
  CString& operator+=(char c) { m_str += c; return *this; }

  friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
  friend bool operator==(const CString& a, const char* b) { return a.m_str == (b ? b : ""); }
  friend CString operator+(const CString& a, std::string_view b) { return CString(a.m_str + std::string(b)); }

 private:
  std::string m_str;
};
