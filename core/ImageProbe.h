#pragma once
// The locator's view of a candidate file: its kind and machine, read from
// the headers only, through the bounds-checked view.

#include "platform/ModuleLocator.h"

class CMappedImage;

// What a probe of the file holding image would find.
CCandidateImage ProbeImage(CMappedImage& image);

class CImageProbe : public IImageProbe {
 public:
  CCandidateImage Probe(const std::string& path) const override;
};

// The probe document opens use; it holds no state.
const IImageProbe& DefaultImageProbe();
