// The machine model of the simulated back end: what the back end knows of
// the computer it runs on. Tests change it through the control interface;
// the embedded default is a small machine that every road can run on.
#pragma once

#include <cstdint>
#include <vector>

#include "QMTypes.h"

struct SimMachine {
    // The 4716-byte common context handed to the library.
    std::vector<uint8_t> commonContext;

    // The embedded default machine.
    static SimMachine Default();
};
