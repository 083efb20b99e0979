// A kernel of the tests' own, which tests add after the program's methods
// (TKvDitherMethodsOverride) the way those are made, to show that a new
// kernel is data only: every list and every road of the dither takes it.
#pragma once

#include "core/KvDither.h"

// Unlike any of the program's: five taps of three weights, a divisor that
// is no power of two, gaps in its rows and a lone tap two rows down.
inline constexpr TKvDitherKernel KvAddedDitherKernel =
    KvDitherKernel(10, {{1, 0, 4}, {2, 0, 1}, {-2, 1, 1}, {0, 1, 2}, {1, 2, 2}});
// The cell render places it by rows, as it does the program's own.
static_assert(KvAddedDitherKernel.Rows.Valid);
