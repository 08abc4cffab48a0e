// The checks shared by the solvers that take a square cost matrix (the travelling salesman and the
// clustering methods): [i][j] is the cost from item i to item j.
#pragma once

#include <cstddef>

#include "foundation/kvnet_types.h"

namespace kvnet {

// Above this an element off the diagonal counts as unreachable.
inline constexpr float kMatrixUnreachable = 5e37f;

// Raises on the first fault, the elements scanned row by row:
// - Exception "Matrix need to be defined" (no matrix or no rows), "Matrix need to be square",
//   "Matrix need at least two rows" (below minRows, when minRows is 2 or more), "Element %d and
//   %d are not connected" for an element off the diagonal above kMatrixUnreachable;
// - EInvalidParameter "Element %d and %d is not a number" (NaN) or "... is not finite" (an
//   infinity below zero, or any infinity on the diagonal when the solver uses the diagonal).
void CheckSquareMatrix(const TMatrix* mat, std::size_t minRows, bool diagonalUsed);

}  // namespace kvnet
