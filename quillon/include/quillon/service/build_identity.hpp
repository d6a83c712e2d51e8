#pragma once

// Which build this is: the project's version and the git commit it was built from. Both are
// written into a generated source file at every build (cmake/write_build_identity.cmake), so a
// rebuild after a commit reports the new commit.

#include <string_view>

namespace quillon {

// "0.1.0": the project's version, which the package carries too.
[[nodiscard]] std::string_view build_version();
// The full hexadecimal commit, or "unknown" for a build outside a git checkout.
[[nodiscard]] std::string_view build_revision();

}  // namespace quillon
