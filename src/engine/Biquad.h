#pragma once
// Second-order IIR sections from the RBJ audio EQ cookbook (high-pass and low-pass).
// The state is kept in double precision between calls, so a stream filtered block by
// block gives exactly what the same stream filtered whole gives. Tiny state values are
// flushed to zero so that long silence never drops the filter into denormal arithmetic.

class Biquad {
public:
    // A pass-through section (b0 = 1, everything else 0).
    Biquad() = default;

    static Biquad highPass(double sampleRate, double frequency, double q);
    static Biquad lowPass(double sampleRate, double frequency, double q);

    // Filters n samples in place (transposed direct form II, double arithmetic).
    void process(float* samples, int n);
    // Runs one block through two sections side by side: `first` writes its output to
    // firstOut, `second` filters the samples in place. The result is bit for bit that of
    // copying the block to firstOut and calling first.process(firstOut) and
    // second.process(samples); running both in one loop only lets their work overlap.
    // Both run through the group code that is selected (below).
    static void processSplit(Biquad& first, float* firstOut, Biquad& second, float* samples, int n);
    // processSplit for up to kGroup blocks (one per channel) at once, each with its own two
    // sections: the recursions of different channels are independent, so running them side
    // by side lets the processor overlap and vectorise what one channel must do in series.
    // Each channel's result is bit for bit that of processSplit.
    static constexpr int kGroup = 8;
    static void processSplitGroup(Biquad* const* first, float* const* firstOut, Biquad* const* second,
                                  float* const* samples, int count, int n);

    // Sums of squares of the two outputs of a group run, per channel, each output taken in
    // double before it is stored as a float and summed in double in sample order: `first`
    // over the whole block, `second` over each run of `segment` samples (the first
    // kMaxSegments runs; samples after them are filtered but not summed).
    static constexpr int kMaxSegments = 8;
    struct SplitSquares {
        double first = 0.0;
        double second[kMaxSegments] = {};
    };
    // The group run for callers that want the sums and perhaps not the samples: filters
    // in[c][0 .. n-1] through first[c] and second[c], writes the outputs where firstOut /
    // secondOut are not null (the arrays, or single entries; secondOut[c] may be in[c]) and
    // fills squares[c] when squares is not null (segment must then be at least 1).
    static void runSplitGroup(Biquad* const* first, Biquad* const* second, const float* const* in,
                              float* const* firstOut, float* const* secondOut, int count, int n, SplitSquares* squares,
                              int segment);

    // The group runs (and the analysis head's walk) use the widest vectors the processor
    // has: AVX2 with fused multiply-adds where present, else the x86-64 baseline's SSE2.
    // Tests and benchmarks select the portable code to check it on machines where it would
    // not be chosen; returns false (and changes nothing) when the processor lacks the
    // requested code.
    enum class GroupCode { Portable, Avx2 };
    static bool selectGroupCode(GroupCode code);
    static GroupCode groupCode();

    // Forgets the state; the coefficients stay.
    void reset();

    // Normalised coefficients (a0 = 1), for tests and tools.
    double b0() const { return b0_; }
    double b1() const { return b1_; }
    double b2() const { return b2_; }
    double a1() const { return a1_; }
    double a2() const { return a2_; }
    // Magnitude of the frequency response at f Hz for the given sample rate.
    double magnitudeAt(double frequency, double sampleRate) const;

    // The two state words (for tests of the denormal guard).
    double state1() const { return z1_; }
    double state2() const { return z2_; }

private:
    void store(double z1, double z2);

    double b0_ = 1.0, b1_ = 0.0, b2_ = 0.0, a1_ = 0.0, a2_ = 0.0;
    double z1_ = 0.0, z2_ = 0.0;
};
