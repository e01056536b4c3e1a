#include "core/ImageProbe.h"

#include <cstring>

#include "core/MappedImage.h"
#include "platform/File.h"

namespace {

// The DOS stub of the compatibility layer's own DLLs starts with one of these.
constexpr std::string_view kBuiltinSignatures[] = {"Wine builtin DLL", "Wine placeholder DLL"};
constexpr std::uint64_t kStubOffset = 0x40;

}  // namespace

CCandidateImage CImageProbe::Probe(const std::string& path) const {
  // The same open as a document's: only a regular file is opened for
  // reading, so a device or FIFO put in place of a listed file is never
  // opened (its open could act, or wait).
  CFile file;
  CFileException error;
  if (!file.Open(path.c_str(), CFile::modeRead, &error)) return {};
  CMappedImage image;
  if (!image.Map(file.m_hFile, file.GetLengthAtOpen())) return {};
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
