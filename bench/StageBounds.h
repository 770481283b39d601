#pragma once

// What each step of the block path costs at least on this machine: the work
// its kernels do, at the rates this processor sustains for that work,
// measured here at start-up. Each step is then reported against its bound.

#include <string>
#include <vector>

namespace tovobench
{
struct StageBound
{
    std::string step;   // the benchmark's name, "step/..."
    double ns;          // per stereo frame; 0 where it cannot be measured here
    std::string basis;  // what bounds it
};

// Bounds for the path whose vectors hold `lanes` doubles and whose
// multiply-adds are fused or not.
std::vector<StageBound> stageBounds (int lanes, bool fused);
} // namespace tovobench
