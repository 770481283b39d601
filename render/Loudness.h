#pragma once

// Integrated loudness (EBU R128) of a file.

#include "FileFormats.h"

#include <cstdint>
#include <vector>

namespace tovorender
{

// Integrated loudness in LUFS: K-weighting at the file's rate, 400 ms blocks
// every 100 ms, an absolute gate at -70 LUFS and a relative one 10 LU below
// the blocks that pass it. Mono and stereo channels weigh 1.
class LoudnessMeter
{
public:
    LoudnessMeter (int channels, double sampleRate);

    // `frames` frames, one pointer per channel.
    void add (const float* const* channels, int frames);

    // a.add (aInput, frames) and b.add (bInput, frames) with the same
    // results, computed together (a file's input and output).
    static void addSideBySide (LoudnessMeter& a, const float* const* aInput, LoudnessMeter& b,
                               const float* const* bInput, int frames);

    // -inf when no block passes the gates (silence, or shorter than 400 ms).
    double integratedLufs() const noexcept;

private:
    int pieceFrames (int frames) const noexcept;
    void finishPiece (int frames, double energy);

    struct Biquad
    {
        double b0, b1, b2, a1, a2;
    };

    int channels;
    int segmentFrames; // 100 ms
    int framesInSegment = 0;
    Biquad shelf {}, highPass {};
    double history[6][maxChannels] {}; // input, shelf and high-pass outputs, one and two frames back
    double segmentSum = 0.0;
    double lastSegments[4] {}; // the block's 100 ms parts, oldest first
    std::int64_t segmentsSeen = 0;
    std::vector<double> blockEnergies; // above the absolute gate
};


} // namespace tovorender
