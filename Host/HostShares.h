// The network shares of one host run: each "\\server\share=FOLDER" option
// makes FOLDER that share in the platform's share store, taking the given
// account. Used from the host's main thread.
#pragma once

#include <string>
#include <vector>

#include "StepPrinter.h"

// False (the reason printed) for an option that is not of that form.
bool AddRunShares(const std::vector<std::string>& shares, const std::string& user,
                  const std::string& password, StepPrinter& out);
