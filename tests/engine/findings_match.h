/*
 * Compares two sets of window findings field by field; the test that calls it supplies both, the
 * second being the reference from analysing the same samples alone.
 */
#pragma once
// Every finding of one window against what analysing the same samples alone gives.

#include "engine/Analysis.h"

#include <gtest/gtest.h>

inline void expectSameFindings(const WindowFindings& got, const WindowFindings& want)
{
    // EXPECT_EQ compares with == and allows no tolerance, so the two computations must agree
    // exactly; it also carries on after a mismatch, so one run reports all differing fields.
    EXPECT_EQ(got.analysed, want.analysed);
    EXPECT_EQ(got.rms, want.rms);
    EXPECT_EQ(got.levelDb, want.levelDb);
    EXPECT_EQ(got.fullScaleCount, want.fullScaleCount);
    EXPECT_EQ(got.signBalance, want.signBalance);
    EXPECT_EQ(got.levelStep, want.levelStep);
    EXPECT_EQ(got.zeroCrossings, want.zeroCrossings);
    EXPECT_EQ(got.peaks, want.peaks);
    EXPECT_EQ(got.lowFrequencyDb, want.lowFrequencyDb);
    EXPECT_EQ(got.hfSegments, want.hfSegments);
    EXPECT_EQ(got.symmetryWarning, want.symmetryWarning);
    EXPECT_EQ(got.meanWarning, want.meanWarning);
    EXPECT_EQ(got.clipWarning, want.clipWarning);
    EXPECT_EQ(got.lpfWarning, want.lpfWarning);
    EXPECT_EQ(got.hfWarning, want.hfWarning);
    EXPECT_EQ(got.peakWarning, want.peakWarning);
}
