// The block path: processBlock in chunks, with the filter histories held in
// linear buffers between calls and the 4x work done by the vector kernels.

#include "Conditioning.h"

#include <algorithm>
#include <cstring>

namespace vantrel::tovo
{

void Engine::processBlock (const double* inLeft, const double* inRight, double* outLeft, double* outRight,
                           int frames) noexcept
{
    if (inLeft == nullptr || outLeft == nullptr)
        return;
    if (inRight == nullptr)
        inRight = inLeft;

    for (int done = 0; done < frames; done += chunkFrames)
    {
        const int n = std::min (chunkFrames, frames - done);
        processChunk (inLeft + done, inRight + done, outLeft + done, outRight != nullptr ? outRight + done : nullptr, n);
    }
}

void Engine::loadBlockHistories() noexcept
{
    constexpr int back = block::historyFrames;
    if (historiesInBlocks && blockStart + back + padded <= linearLength)
        return;

    for (int i = 0; i < 2; ++i)
    {
        double* const history = scratch.history[i];
        auto& rows = scratch.rows[i];
        if (historiesInBlocks)
        {
            // Full: the last 112 frames move back to the start.
            std::memmove (history, history + blockStart, sizeof (double) * back);
            for (auto& row : rows)
                std::memmove (row, row + blockStart, sizeof (double) * back);
            continue;
        }

        // From the rings, oldest first (each ring is stored twice over, so the
        // last frames are one contiguous run).
        const Channel& c = channels[i];
        std::memcpy (history, c.upHistory + c.upIndex + 1, sizeof (double) * back);
        const double* down = c.downHistory + c.downIndex + 1;
        for (int f = 0; f < back; ++f)
            for (int p = 0; p < 4; ++p)
                rows[p][f] = down[4 * f + p];
    }
    blockStart = 0;
    historiesInBlocks = true;
}

void Engine::storeBlockHistories() noexcept
{
    if (! historiesInBlocks)
        return;
    historiesInBlocks = false;

    // The slots that frame by frame processing reads; the one slot of each ring
    // that it overwrites before reading keeps an older sample.
    constexpr int back = block::historyFrames;
    for (int i = 0; i < 2; ++i)
    {
        Channel& c = channels[i];
        const double* history = scratch.history[i] + blockStart;
        for (int j = 0, slot = c.upIndex; j < back; ++j)
        {
            slot = slot == upLength - 1 ? 0 : slot + 1;
            c.upHistory[slot] = c.upHistory[slot + upLength] = history[j];
        }

        const auto& rows = scratch.rows[i];
        for (int j = 0, slot = c.downIndex; j < 4 * back; ++j)
        {
            slot = slot == tapCount - 1 ? 0 : slot + 1;
            c.downHistory[slot] = c.downHistory[slot + tapCount] = rows[j & 3][blockStart + (j >> 2)];
        }
    }
}

void Engine::processChunk (const double* inLeft, const double* inRight, double* outLeft, double* outRight,
                           int frames) noexcept
{
    loadBlockHistories();
    const block::Kernels& k = frames < blockKernels->lanes ? *blockKernels->narrow : *blockKernels;

    detectChunk (inLeft, inRight, frames);
    interpolateChunk (k, frames);
    colourChunk (k, frames);
    decimateChunk (k, frames);

    // The rings' positions move on as frame by frame processing would move them.
    for (Channel& c : channels)
    {
        c.upIndex = (c.upIndex + frames) % upLength;
        c.downIndex = (c.downIndex + 4 * frames) % tapCount;
    }
    blockStart += frames;

    finishChunk (outLeft, outRight, frames);
}

void Engine::interpolateChunk (const block::Kernels& k, int frames) noexcept
{
    Scratch& s = scratch;
    for (int i = 0; i < 2; ++i)
    {
        double* const phase[4] = { s.phase[i][0], s.phase[i][1], s.phase[i][2], s.phase[i][3] };
        k.interpolate (s.history[i] + blockStart, folded, frames, phase);
    }
}

void Engine::colourChunk (const block::Kernels& k, int frames) noexcept
{
    Scratch& s = scratch;

    // The input colour stage's low-pass is the one recurrence at the 4x rate:
    // each frame's own share first, in vectors, then its state at each
    // frame's start, both channels side by side.
    for (int i = 0; i < 2; ++i)
    {
        const double* const phases[4] = { s.phase[i][0], s.phase[i][1], s.phase[i][2], s.phase[i][3] };
        k.lowPassShare (phases, lowPass, frames, s.lowShare[i]);
    }
    const double* const shares[2] = { s.lowShare[0], s.lowShare[1] };
    double colorLow[2] = { channels[0].colorLow, channels[1].colorLow };
    double* const low[2] = { s.low[0], s.low[1] };
    block::lowPassChains (shares, lowPass, frames, colorLow, low);
    channels[0].colorLow = colorLow[0];
    channels[1].colorLow = colorLow[1];

    const int at = blockStart + block::historyFrames;
    for (int i = 0; i < 2; ++i)
    {
        auto& rows = s.rows[i];
        double* const rowsOut[4] = { rows[0] + at, rows[1] + at, rows[2] + at, rows[3] + at };
        const block::ShapeInput shapeInput { { s.phase[i][0], s.phase[i][1], s.phase[i][2], s.phase[i][3] },
                                             s.low[i], s.gain, s.amount, s.scale, s.rampsSettled, lowPass };
        k.shape (shapeInput, frames, rowsOut);
    }
}

void Engine::decimateChunk (const block::Kernels& k, int frames) noexcept
{
    Scratch& s = scratch;
    for (int i = 0; i < 2; ++i)
    {
        auto& rows = s.rows[i];
        const double* const rowsIn[4] = { rows[0] + blockStart, rows[1] + blockStart, rows[2] + blockStart, rows[3] + blockStart };
        k.decimate (rowsIn, folded, frames, s.section[i]);
    }
}

} // namespace vantrel::tovo
