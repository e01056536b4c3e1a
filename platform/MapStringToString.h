#pragma once
// A string-to-string hash table with a fixed, reproducible iteration order:
// 17 buckets, h = h * 33 + (signed) byte, a new key at the head of its bucket,
// iteration over buckets 0..16, each chain from its head. Re-setting a key
// keeps its place. Every list the program shows follows this order.

#include <cstdint>
#include <deque>
#include <string_view>

#include "platform/CString.h"

// Opaque iteration position; null (nullptr) when the walk is over.
using POSITION = const void*;

class CMapStringToString {
 public:
  static constexpr std::uint32_t kBuckets = 17;

  explicit CMapStringToString(int blockSize = 10) : m_nBlockSize(blockSize) {}
  CMapStringToString(const CMapStringToString&) = delete;
  CMapStringToString& operator=(const CMapStringToString&) = delete;

  static std::uint32_t HashKey(std::string_view key);

  // Find-or-add: a new key goes to the head of its bucket with an empty value.
  CString& operator[](std::string_view key);
  void SetAt(std::string_view key, CString value) { (*this)[key] = std::move(value); }
  bool Lookup(std::string_view key, CString& value) const;
  const CString* Find(std::string_view key) const;

  int GetCount() const { return static_cast<int>(m_nodes.size()); }
  bool IsEmpty() const { return m_nodes.empty(); }
  POSITION GetStartPosition() const;
  void GetNextAssoc(POSITION& pos, CString& key, CString& value) const;
  void RemoveAll();

  // Calls f(key, value) for every entry in iteration order.
  template <class F>
  void ForEach(F&& f) const {
    for (POSITION pos = GetStartPosition(); pos != nullptr;) {
      const Node* n = static_cast<const Node*>(pos);
      pos = Next(n);
      f(n->key, n->value);
    }
  }

 private:
  struct Node {
    CString key;
    CString value;
    Node* next = nullptr;
    std::uint32_t bucket = 0;
  };
  POSITION Next(const Node* n) const;

  int m_nBlockSize;
  bool m_bHasBuckets = false;
  Node* m_heads[kBuckets] = {};
  std::deque<Node> m_nodes;  // stable addresses; entries are never removed singly
};
