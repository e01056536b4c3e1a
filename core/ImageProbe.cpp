#include "core/ImageProbe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "core/MappedImage.h"

namespace {

// The DOS stub of the compatibility layer's own DLLs starts with one of these.
constexpr std::string_view kBuiltinSignatures[] = {"Wine builtin DLL", "Wine placeholder DLL"};
constexpr std::uint64_t kStubOffset = 0x40;

struct CClose {
  int fd;
  ~CClose() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

CCandidateImage CImageProbe::Probe(const std::string& path) const {
  // O_NONBLOCK: a FIFO put in place of a checked file must not hang the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  CClose closer{fd};
  if (fd < 0) return {};
  CMappedImage image;
  if (!image.Map(fd)) return {};
  const CCandidateImage out = ProbeImage(image);
  image.Unmap();
  return out;
}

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
