// Opens each input as an executable through the document's own open
// operation: the bytes are written to a file in a private directory, so the
// module lookups of the open stay in that directory.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Services.h"
#include "core/VelkinDoc.h"
#include "platform/ModuleLocator.h"

namespace {

struct CImageFile {
  std::string dir;
  std::string path;
  int fd = -1;

  CImageFile() {
    std::string templ = "/tmp/velkin-fuzz-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) ::abort();
    dir = templ;
    path = dir + "/image.exe";
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) ::abort();
    // One module beside the image, so that some lookups resolve.
    const int dll = ::open((dir + "/KERNEL32.DLL").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (dll >= 0) ::close(dll);
    CModuleLocator::Instance().SetDirsForTesting({});
  }
  ~CImageFile() {
    ::close(fd);
    ::unlink(path.c_str());
    ::unlink((dir + "/KERNEL32.DLL").c_str());
    ::rmdir(dir.c_str());
  }

  void Rewrite(const std::uint8_t* data, std::size_t size) {
    if (::ftruncate(fd, 0) != 0) ::abort();
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) ::abort();
      done += static_cast<std::size_t>(n);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CImageFile file;
  file.Rewrite(data, size);
  CVelkinDoc doc;
  doc.m_bAddToRecentFiles = false;
  doc.OnOpenDocument(file.path.c_str());
  // Walk what was read, as the view and the clipboard do.
  (void)doc.GetListExtent();
  (void)doc.GetClipboardText();
  return 0;
}
