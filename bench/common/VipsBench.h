// libvips called in-process, the peer of record for the picture benchmarks: started once, with
// its operation cache off so that a repeated run redoes the work rather than answering from
// memory, and its images held by a small owner.
#pragma once

#include <vips/vips.h>

#include <cstdio>
#include <string>

namespace lumra::bench {

// Owns one reference to a VipsImage.
class VipsRef {
 public:
  VipsRef() = default;
  ~VipsRef() { reset(); }
  VipsRef(const VipsRef&) = delete;
  VipsRef& operator=(const VipsRef&) = delete;

  VipsImage* get() const { return image_; }
  // Where an operation writes its output; drops what was held.
  VipsImage** out() {
    reset();
    return &image_;
  }
  void reset() {
    if (image_) g_object_unref(image_);
    image_ = nullptr;
  }

 private:
  VipsImage* image_ = nullptr;
};

// Starts libvips; false (with its message on stderr) when it cannot.
inline bool StartVips(const char* program) {
  if (VIPS_INIT(program) != 0) {
    std::fprintf(stderr, "libvips: %s\n", vips_error_buffer());
    return false;
  }
  vips_cache_set_max(0);
  return true;
}

// Reports libvips' last error on stderr once and clears it; always false, for `return`.
inline bool VipsFailed(const char* what) {
  std::fprintf(stderr, "libvips %s: %s\n", what, vips_error_buffer());
  vips_error_clear();
  return false;
}

}  // namespace lumra::bench
