#pragma once
// The locator's view of a candidate file: its kind and machine, read from
// the headers only, through the bounds-checked view.

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/MappedImage.h"
#include "platform/File.h"
#include "platform/ModuleLocator.h"

// A file opened for reading and viewed, as a document's open leaves it.
struct COpenedImage {
  CFile file;
  CMappedImage image;
};

// Opens path as a document's open does and views it: only a regular file is
// opened for reading, so a device or FIFO put in place of a listed file is
// never opened (its open could act, or wait). False when it can't be viewed.
bool OpenImage(const std::string& path, COpenedImage& opened);

// What a probe of the file holding image would find.
CCandidateImage ProbeImage(CMappedImage& image);

class CImageProbe : public IImageProbe {
 public:
  CCandidateImage Probe(const std::string& path) const override;
};

// A probe that leaves the files it read open, for a caller that opens the
// files its lookups take as documents (the process view): a document's open
// takes the file the probe opened (COpenContext::probed) instead of looking
// its path up and opening it a second time, and so reads the very file the
// lookup judged. Only the open file is kept, not what was read of it. At
// most a share of the process's descriptor limit is kept; past it a probe
// closes its file as the plain probe does. Probes and takes may run on
// several threads at once; the kept files are spread over several locks, so
// threads probing different files seldom wait for each other.
class CKeepingImageProbe : public IImageProbe {
 public:
  CKeepingImageProbe();
  // How many files are kept at most (0: none).
  explicit CKeepingImageProbe(std::size_t maxKept);
  CCandidateImage Probe(const std::string& path) const override;
  // Moves the file a probe of path left open into file; false, with file
  // untouched, when none is kept.
  bool Take(const std::string& path, CFile& file) const;
  std::size_t KeptCount() const;

 private:
  struct CShard {
    std::mutex lock;
    std::unordered_map<std::string, CFile> kept;
  };
  static constexpr std::size_t kShards = 32;
  CShard& ShardOf(const std::string& path) const;

  std::size_t m_nMaxKept;
  mutable std::atomic<std::size_t> m_nKept{0};
  mutable std::array<CShard, kShards> m_shards;
};

// The probe document opens use; it holds no state.
const IImageProbe& DefaultImageProbe();
