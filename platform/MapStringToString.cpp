/*
 * Keeps string pairs in a fixed array of chained buckets. The chains link nodes owned by m_nodes
 * by raw pointer, so a node must stay at its address while linked. Iteration follows ascending
 * buckets and, within one, newest key first; a POSITION is a node pointer, null at the end.
 */
#include "platform/MapStringToString.h"

std::uint32_t CMapStringToString::HashKey(std::string_view key) {
  std::uint32_t h = 0;
  // "AB" gives 65 * 33 + 66 = 2211. A byte 0xE9 adds -23, not 233, which affects the bucket and so
  // the iteration order.
  for (char c : key) {
    // The byte is taken as signed and sign-extended, in wrapping arithmetic.
    h = h * 33u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
  }
  return h;
}

// A missing key is inserted, so even reading through this operator can grow the map; Find and
// Lookup never do.
CString& CMapStringToString::operator[](std::string_view key) {
  const std::uint32_t bucket = HashKey(key) % kBuckets;
  for (Node* n = m_heads[bucket]; n != nullptr; n = n->next) {
    if (n->key.View() == key) return n->value;
  }
  m_bHasBuckets = true;
  Node& node = m_nodes.emplace_back();
  node.key = CString(key);
  node.bucket = bucket;
  node.next = m_heads[bucket];
  m_heads[bucket] = &node;
  return node.value;
}

const CString* CMapStringToString::Find(std::string_view key) const {
  if (!m_bHasBuckets) return nullptr;
  for (const Node* n = m_heads[HashKey(key) % kBuckets]; n != nullptr; n = n->next) {
    if (n->key.View() == key) return &n->value;
  }
  return nullptr;
}

bool CMapStringToString::Lookup(std::string_view key, CString& value) const {
  const CString* found = Find(key);
  if (found == nullptr) return false;
  value = *found;
  return true;
}

POSITION CMapStringToString::GetStartPosition() const {
  for (std::uint32_t b = 0; b < kBuckets; ++b) {
    if (m_heads[b] != nullptr) return m_heads[b];
  }
  return nullptr;
}

POSITION CMapStringToString::Next(const Node* n) const {
  if (n->next != nullptr) return n->next;
  for (std::uint32_t b = n->bucket + 1; b < kBuckets; ++b) {
    if (m_heads[b] != nullptr) return m_heads[b];
  }
  return nullptr;
}

// Needs a non-null pos, which is dereferenced unchecked.
void CMapStringToString::GetNextAssoc(POSITION& pos, CString& key, CString& value) const {
  const Node* n = static_cast<const Node*>(pos);
  key = n->key;
  value = n->value;
  pos = Next(n);
}

// Outstanding positions and value references dangle afterwards.
void CMapStringToString::RemoveAll() {
  for (auto& head : m_heads) head = nullptr;
  m_nodes.clear();
  m_bHasBuckets = false;
}
