// The locator's probe of a candidate file: its kind, machine and whether it
// is one of the compatibility layer's own DLLs, read without opening
// anything but a regular file.

#include "core/ImageProbe.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/TempTree.h"
#include "tools/imagegen/ImageGen.h"

namespace {

namespace ig = velkin::imagegen;

TEST(ImageProbe, KindMachineAndTheLayersOwnDlls) {
  CTempTree tree;
  ig::WriteFile(tree.Path("a64.dll"), ig::PeImage::Pe32Plus().Dll().Build());
  ig::WriteFile(tree.Path("a32.dll"), ig::PeImage::Pe32().Dll().Build());
  ig::WriteFile(tree.Path("old.dll"), ig::NeImage().Build());
  ig::Bytes builtin = ig::PeImage::Pe32Plus().Dll().Build();
  ig::PutBytes(builtin, 0x40, "Wine builtin DLL");
  ig::WriteFile(tree.Path("builtin.dll"), builtin);
  tree.File("text.dll", "not an image");

  const IImageProbe& probe = DefaultImageProbe();
  const CCandidateImage a64 = probe.Probe(tree.Path("a64.dll"));
  EXPECT_EQ(a64.kind, CCandidateImage::EKind::pe);
  EXPECT_EQ(a64.peMachine, 0x8664);
  EXPECT_FALSE(a64.layerBuiltin);
  EXPECT_EQ(probe.Probe(tree.Path("a32.dll")).peMachine, 0x014C);
  EXPECT_EQ(probe.Probe(tree.Path("old.dll")).kind, CCandidateImage::EKind::ne);
  EXPECT_TRUE(probe.Probe(tree.Path("builtin.dll")).layerBuiltin);
  EXPECT_EQ(probe.Probe(tree.Path("text.dll")).kind, CCandidateImage::EKind::notImage);
  EXPECT_EQ(probe.Probe(tree.Path("missing.dll")).kind, CCandidateImage::EKind::notImage);
}

// A FIFO (or a device) in place of a listed file is never opened for
// reading: its open could act or release a writer waiting on it. The kernel
// reports every real open of the FIFO to a watch; a look at its type alone
// is not reported.
TEST(ImageProbe, AFifoIsNeverOpened) {
  CTempTree tree;
  const std::string fifo = tree.Path("pipe.dll");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);

  EXPECT_EQ(DefaultImageProbe().Probe(fifo).kind, CCandidateImage::EKind::notImage);
  char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "the FIFO was opened";
  ::close(watch);
}

}  // namespace
