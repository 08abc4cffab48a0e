/*
 * Validates a square cost matrix, throwing on the first fault: no matrix or rows, a row of the
 * wrong length, too few rows, then each element in row order.
 */
#include "optimize/kvnet_costmatrix.h"

#include <cmath>

#include "foundation/kvnet_exceptions.h"
#include "foundation/kvnet_format.h"

namespace kvnet {

void CheckSquareMatrix(const TMatrix* mat, std::size_t minRows, bool diagonalUsed) {
  if (mat == nullptr || mat->empty()) throw Exception("Matrix need to be defined");
  const std::size_t rows = mat->size();
  // Every row must match the row count, which keeps row[j] below in range.
  for (const auto& row : *mat) {
    if (row.size() != rows) throw Exception("Matrix need to be square");
  }
  if (rows < minRows) throw Exception("Matrix need at least two rows");
  for (std::size_t i = 0; i < rows; ++i) {
    const std::vector<float>& row = (*mat)[i];
    for (std::size_t j = 0; j < rows; ++j) {
      const float value = row[j];
      const int ii = static_cast<int>(i);
      const int jj = static_cast<int>(j);
      if (std::isnan(value))
        throw EInvalidParameter(Format("Element %d and %d is not a number", ii, jj));
      // Diagonal values pass unless NaN, or infinite when diagonalUsed is set.
      if (i == j) {
        if (diagonalUsed && std::isinf(value)) {
          throw EInvalidParameter(Format("Element %d and %d is not finite", ii, jj));
        }
        continue;
      }
      // Tested before infinity, so +infinity off the diagonal reports not connected; only
      // -infinity reaches the finite check.
      if (value > kMatrixUnreachable) {
        throw Exception(Format("Element %d and %d are not connected", ii, jj));
      }
      if (std::isinf(value))
        throw EInvalidParameter(Format("Element %d and %d is not finite", ii, jj));
    }
  }
}

}  // namespace kvnet
