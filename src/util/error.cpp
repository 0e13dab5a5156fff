/*
 * Builds a PelunError's display text: each kind has its own prefix, then either the text payload
 * or the iteration count, and for NotConverged also the gradient norm from format_sci3.
 */
#include "util/error.hpp"

#include "util/format.hpp"

namespace pelun {

std::string PelunError::display() const {
    switch (kind) {
        case ErrorKind::InvalidParameter:
            return "invalid parameter: " + text;
        case ErrorKind::SingularSystem:
            return "singular system: " + text;
        case ErrorKind::NotConverged:
            return "solver did not converge after " + std::to_string(iters) +
                   " iterations (last grad norm = " + format_sci3(grad_norm) + ")";
        case ErrorKind::Linalg:
            return "linalg failure: " + text;
        case ErrorKind::Internal:
            return "internal failure: " + text;
        case ErrorKind::Interrupted:
            return "fit interrupted after " + std::to_string(iters) + " outer iterations";
    }
    // Reached only if kind holds a value outside the six enumerators, since each case above
    // returns.
    return "unknown error";
}

}  // namespace pelun
