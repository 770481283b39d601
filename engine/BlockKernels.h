#pragma once

// Block kernels of the 4x section: many frames per call, each output in its
// own vector lane, taps broadcast. Every lane runs the same sums in the same
// order whatever the vector width. The plain and SSE2 paths round every
// product and sum, as the frame path does, and give its bits; the wide paths
// fuse their multiply-adds (rounded once), which is faster and as accurate,
// and stay within a bound of it (and give each other's bits). The plain path
// is the same template with one lane.

namespace vantrel::tovo::block
{

// The oversampling filter folded on its symmetry (h[k] = h[448 - k]).
// Both filters are read as four polyphase rows of the base-rate taps:
// row r holds taps[4q + r]. Rows 0 and 2 are their own mirrors; rows 1 and 3
// mirror each other, so they are kept as their sum and difference.
struct FoldedTaps
{
    double row0[57];     // taps[4q], q = 0..56 (q = 56 is the centre tap)
    double row2[56];     // taps[4q + 2], q = 0..55
    double row1[112];    // taps[4q + 1], q = 0..111 (row 3 is row 1 reversed)
    double sum13[56];    // row1[q] + row1[111 - q]
    double diff13[56];   // row1[q] - row1[111 - q]
};

// Frames of base-rate history each filter reads behind the present frame.
constexpr int historyFrames = 112;

// The input colour stage's one-pole low-pass, taken a frame (four 4x samples)
// at a time: a frame's own share of the state is summed in turn, and the state
// at its start brought in with the pole's powers, so that a chain of frames
// waits on one step per frame instead of four.
struct LowPass
{
    double keep[4];  // the pole, squared, cubed and to the fourth
    double take;     // 1 - the pole
};

// Per-frame inputs of the chain between the filters: colour stages around
// the delayed gain.
struct ShapeInput
{
    const double* phase[4];   // interpolated 4x samples, one row per phase
    const double* low;        // the input colour stage's low-pass at the start of
                              // each frame: low[t + 1] is its state after frame t
    const double* gain;       // delayed linear gain
    const double* amount;     // Character as a fraction
    const double* scale;      // the output colour stage's gain
    bool steady;              // amount and scale the same in every frame
    LowPass lowPass;
};

struct Kernels
{
    const char* name;
    int lanes;
    bool fused;  // multiply-adds rounded once: not the frame path's bits
    // out[p][t], t < frames: phase p of frame t; history[t + 112] is frame t's input.
    void (*interpolate) (const double* history, const FoldedTaps& taps, int frames, double* const out[4]) noexcept;
    // share[t]: frame t's own share of the input colour stage's low-pass
    // state after its four 4x samples, rounded as the frame path rounds it on
    // every path (the chain through the frames is the frame path's).
    void (*lowPassShare) (const double* const phase[4], const LowPass& lowPass, int frames, double* share) noexcept;
    // out[p][t] = the chain applied to phase p of frame t.
    void (*shape) (const ShapeInput& in, int frames, double* const out[4]) noexcept;
    // out[t]; rows[r][t + 112] is phase r of frame t, earlier frames before it.
    void (*decimate) (const double* const rows[4], const FoldedTaps& taps, int frames, double* out) noexcept;
    // For chunks narrower than a vector: one lane, the same bits, without
    // computing lanes that are thrown away.
    const Kernels* narrow;
};

// The one-lane kernels: the frame path's arithmetic, which the SSE2 path
// matches bit for bit, and the path for chunks narrower than its vectors.
extern const Kernels plainKernels;

// One frame, with the arithmetic of one lane of the kernels above, read
// straight from a channel's rings. interpolateFrame's window holds the last 113
// inputs, oldest first; decimateFrame's the last 449 4x samples, oldest first,
// ending with this frame's phase 0.
void interpolateFrame (const double* window, const FoldedTaps& taps, double out[4]) noexcept;
double decimateFrame (const double* window, const FoldedTaps& taps) noexcept;

// The chain between the filters for one frame, as one lane of shape computes
// it; colorLow is the input stage's low-pass state, carried to the frame's end.
void shapeFrame (const double phase[4], double& colorLow, const LowPass& lowPass, double gain, double amount,
                 double scale, double out[4]) noexcept;

// The input colour stage's low-pass state at the start of each frame, both
// channels side by side, from each frame's share (the kernels' lowPassShare):
// low[i][0] is colorLow[i] as given, low[i][t + 1] the state after frame t,
// and colorLow[i] ends as the state after the last.
void lowPassChains (const double* const share[2], const LowPass& lowPass, int frames, double colorLow[2],
                    double* const low[2]) noexcept;

// Lanes a kernel may compute past `frames` (reading and writing the arrays
// there): every array handed to a kernel has this much room at its end.
constexpr int maxOverrun = 16;

} // namespace vantrel::tovo::block
