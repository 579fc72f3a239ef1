// A source file of the tests named by __FILE__. A compiler cache may hand
// the compiler source paths relative to the build folder (the bin folder's
// parent), so a relative name is taken from there, not from the test's
// working folder.
#pragma once

#include <filesystem>

#include "TestSupport.h"

namespace testing_support {

inline std::filesystem::path SourceFile(const char* file) {
    const std::filesystem::path path(file);
    if (path.is_absolute()) return path;
    return (std::filesystem::path(BinFolder()).parent_path() / path).lexically_normal();
}

}  // namespace testing_support
