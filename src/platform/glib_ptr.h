// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <glib-object.h>

#include <memory>

// Owners for GLib's reference-counted objects and allocations, so every early return releases
// what it holds.
namespace lumeroa::platform {

// Gives std::unique_ptr the matching GLib release call for each kind of resource. An empty owner
// releases nothing, since unique_ptr skips its deleter for null. Each owner gives up one reference
// or allocation, so it must be handed one that the caller owns, never a borrowed pointer.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// T only sets the pointer's type; g_object_unref takes an untyped pointer.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GSourceUnref {
  void operator()(GSource* source) const { g_source_unref(source); }
};
using GSourcePtr = std::unique_ptr<GSource, GSourceUnref>;

}  // namespace lumeroa::platform
