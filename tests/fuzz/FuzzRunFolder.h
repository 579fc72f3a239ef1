// The installation folder of a harness run: the one scripts/fuzz names in
// CONDUCTOR_FUZZ_DIR (and removes), else a new temporary one; its "bin"
// holds the host executable's path the library reads.
#pragma once

#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include "Platform.h"

namespace fuzz_support {

inline const std::string& RunFolder() {
    static const std::string root = [] {
        std::string folder;
        if (const char* dir = std::getenv("CONDUCTOR_FUZZ_DIR")) {
            folder = dir;
        } else {
            char made[] = "/tmp/conductor-fuzz-XXXXXX";
            if (!mkdtemp(made)) std::abort();
            folder = made;
        }
        mkdir((folder + "/bin").c_str(), 0700);
        SetHostExecutablePath(folder + "/bin/conductor-host");
        return folder;
    }();
    return root;
}

}  // namespace fuzz_support
