/*
 * Checks the text and fields of PelunError values built by its named constructors. Each display()
 * puts a phrase for the kind before the message, not_converged prints the gradient norm in
 * three-decimal scientific form, and interrupted keeps its count in iters.
 */
#include "util/error.hpp"

#include <gtest/gtest.h>

namespace pelun {
namespace {

TEST(PelunError, DisplayTexts) {
    EXPECT_EQ(PelunError::invalid_parameter("k must be >= 3; got k=2").display(),
              "invalid parameter: k must be >= 3; got k=2");
    EXPECT_EQ(PelunError::singular_system("PIRLS factor: x").display(), "singular system: PIRLS factor: x");
    EXPECT_EQ(PelunError::linalg("eigh failed in StableReparam: y").display(),
              "linalg failure: eigh failed in StableReparam: y");
}

// 0.00012346 rounds to 1.235 with exponent -4, and 2.0 gives e0, so the exponent has no plus sign,
// padding or leading zero.
TEST(PelunError, NotConvergedPrintsCountAndThreeDecimalGradient) {
    EXPECT_EQ(PelunError::not_converged(50, 0.00012346).display(),
              "solver did not converge after 50 iterations (last grad norm = 1.235e-4)");
    EXPECT_EQ(PelunError::not_converged(7, 2.0).display(),
              "solver did not converge after 7 iterations (last grad norm = 2.000e0)");
}

TEST(PelunError, InterruptedNamesTheIterationsDone) {
    const PelunError error = PelunError::interrupted(3);
    EXPECT_EQ(error.kind, ErrorKind::Interrupted);
    EXPECT_EQ(error.iters, 3u);
    EXPECT_EQ(error.display(), "fit interrupted after 3 outer iterations");
}

// The integer value of each kind is pinned, so reordering or inserting a kind fails here.
TEST(PelunError, KindsKeepTheirOrder) {
    EXPECT_EQ(static_cast<int>(ErrorKind::InvalidParameter), 0);
    EXPECT_EQ(static_cast<int>(ErrorKind::SingularSystem), 1);
    EXPECT_EQ(static_cast<int>(ErrorKind::NotConverged), 2);
    EXPECT_EQ(static_cast<int>(ErrorKind::Linalg), 3);
    EXPECT_EQ(static_cast<int>(ErrorKind::Internal), 4);
    EXPECT_EQ(static_cast<int>(ErrorKind::Interrupted), 5);
}

}  // namespace
}  // namespace pelun
