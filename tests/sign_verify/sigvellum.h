// Places one of the built test verifiers in a folder under the name the update looks for.
// Suites that use it add_dependencies on the sigvellum targets and include this folder.
#pragma once

#include <filesystem>
#include <string>

#include "test_support.h"

namespace sigvellum {

enum class Variant { kGood, kNoEntry, kAlwaysFalse };

inline constexpr char kFileName[] = "Sigvellum_X64.dll";

inline std::filesystem::path Built(Variant variant) {
  const char* folder = variant == Variant::kGood ? "good" : variant == Variant::kNoEntry ? "no_entry" : "false";
  return testsupport::BinDir() / "sigvellum" / folder / kFileName;
}

// Copies the variant into `folder`; returns the path it now has there.
inline std::filesystem::path Place(const std::filesystem::path& folder, Variant variant) {
  const std::filesystem::path target = folder / kFileName;
  std::filesystem::copy_file(Built(variant), target, std::filesystem::copy_options::overwrite_existing);
  return target;
}

}  // namespace sigvellum
