#include "core/ImageProbe.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The DOS stub of the compatibility layer's own DLLs starts with one of these.
constexpr std::string_view kBuiltinSignatures[] = {"Wine builtin DLL", "Wine placeholder DLL"};
constexpr std::uint64_t kStubOffset = 0x40;

// Half of the descriptors the process may open, less a margin for the rest
// of the program, and never more than a few thousand.
std::size_t DefaultMaxKept() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  const rlim_t margin = 64;
  if (limit.rlim_cur <= 2 * margin) return 0;
  return static_cast<std::size_t>(std::min<rlim_t>((limit.rlim_cur - margin) / 2, 4096));
}

}  // namespace

bool OpenImage(const std::string& path, COpenedImage& opened) {
  CFileException error;
  return opened.file.Open(path.c_str(), CFile::modeRead, &error) &&
         opened.image.Map(opened.file.m_hFile, opened.file.GetLengthAtOpen());
}

CCandidateImage CImageProbe::Probe(const std::string& path) const {
  COpenedImage opened;
  if (!OpenImage(path, opened)) return {};
  return ProbeImage(opened.image);
}

CKeepingImageProbe::CKeepingImageProbe() : CKeepingImageProbe(DefaultMaxKept()) {}

CKeepingImageProbe::CKeepingImageProbe(std::size_t maxKept) : m_nMaxKept(maxKept) {
  // The kept files, and a few for the opens around them, fit the table as it is.
  if (maxKept > 0) ReserveDescriptors(maxKept + 64);
}

CKeepingImageProbe::CShard& CKeepingImageProbe::ShardOf(const std::string& path) const {
  return m_shards[std::hash<std::string>{}(path) % kShards];
}

CCandidateImage CKeepingImageProbe::Probe(const std::string& path) const {
  // (on the stack, as the plain probe's: kept views of many files would
  // each take fresh memory, which threads probing side by side queue for)
  COpenedImage opened;
  if (!OpenImage(path, opened)) return {};
  const CCandidateImage out = ProbeImage(opened.image);
  opened.image.Unmap();
  // Only a module can become a document.
  if (out.kind == CCandidateImage::EKind::notImage) return out;
  CFile older;  // a file probed again is closed outside the lock
  CShard& shard = ShardOf(path);
  std::lock_guard<std::mutex> hold(shard.lock);
  auto at = shard.kept.find(path);
  if (at != shard.kept.end()) {
    older = std::exchange(at->second, std::move(opened.file));  // the newer open is the one a lookup judged
  } else if (m_nKept.fetch_add(1) < m_nMaxKept) {
    shard.kept.emplace(path, std::move(opened.file));
  } else {
    m_nKept.fetch_sub(1);
  }
  return out;
}

bool CKeepingImageProbe::Take(const std::string& path, CFile& file) const {
  CShard& shard = ShardOf(path);
  std::lock_guard<std::mutex> hold(shard.lock);
  auto at = shard.kept.find(path);
  if (at == shard.kept.end()) return false;
  file = std::move(at->second);
  shard.kept.erase(at);
  m_nKept.fetch_sub(1);
  return true;
}

std::size_t CKeepingImageProbe::KeptCount() const { return m_nKept.load(); }

CCandidateImage ProbeImage(CMappedImage& image) {
  CCandidateImage out;
  const int sig = ImageSignature(image);
  if (sig == kSigPE) {
    out.kind = CCandidateImage::EKind::pe;
    out.peMachine = ImageMachine(image);
  } else if (sig == kSigNE) {
    out.kind = CCandidateImage::EKind::ne;
  }
  const CByteView v = image.View();
  for (std::string_view signature : kBuiltinSignatures) {
    char stub[32] = {};
    if (v.Copy(kStubOffset, stub, signature.size()) && std::memcmp(stub, signature.data(), signature.size()) == 0) {
      out.layerBuiltin = true;
    }
  }
  return out;
}

const IImageProbe& DefaultImageProbe() {
  static const CImageProbe probe;
  return probe;
}
