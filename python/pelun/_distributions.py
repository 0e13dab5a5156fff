"""Upper tail probabilities of the chi-squared and F distributions, for the p-values of a summary without scipy.

Both come from the regularized incomplete gamma and beta functions, evaluated by their power series or their
continued fractions (modified Lentz), whichever converges fast at the argument.
"""

from __future__ import annotations

import math

_EPSILON = 1e-15
_TINY = 1e-300
_MAX_TERMS = 10_000


def _away_from_zero(value: float) -> float:
    """The modified Lentz step's guard: a term that vanishes is replaced by a tiny one."""
    return _TINY if abs(value) < _TINY else value


def _lentz_step(numerator: float, denominator: float, c: float, d: float) -> tuple[float, float, float]:
    """One term numerator / (denominator + …) of a continued fraction by the modified Lentz method: the next
    c and d, and the factor their product multiplies the fraction's value by."""
    d = _away_from_zero(denominator + numerator * d)
    c = _away_from_zero(denominator + numerator / c)
    d = 1.0 / d
    return c, d, d * c


def _gamma_p_series(a: float, x: float) -> float:
    """P(a, x) by its power series; converges fast for x < a + 1."""
    term = total = 1.0 / a
    denominator = a
    for _ in range(_MAX_TERMS):
        denominator += 1.0
        term *= x / denominator
        total += term
        if abs(term) < abs(total) * _EPSILON:
            break
    return total * math.exp(-x + a * math.log(x) - math.lgamma(a))


def _gamma_q_fraction(a: float, x: float) -> float:
    """Q(a, x) by its continued fraction; converges fast for x ≥ a + 1."""
    b = x + 1.0 - a
    c = 1.0 / _TINY
    d = 1.0 / b
    h = d
    for i in range(1, _MAX_TERMS):
        b += 2.0
        c, d, delta = _lentz_step(-i * (i - a), b, c, d)
        h *= delta
        if abs(delta - 1.0) < _EPSILON:
            break
    return math.exp(-x + a * math.log(x) - math.lgamma(a)) * h


def regularized_gamma_q(a: float, x: float) -> float:
    """Q(a, x) = Γ(a, x) / Γ(a), the upper regularized incomplete gamma function, for a > 0."""
    if x <= 0.0:
        return 1.0
    if math.isinf(x):
        return 0.0
    if x < a + 1.0:
        return max(0.0, 1.0 - _gamma_p_series(a, x))
    return _gamma_q_fraction(a, x)


def _beta_fraction(a: float, b: float, x: float) -> float:
    """The continued fraction of I_x(a, b); converges fast for x < (a + 1) / (a + b + 2)."""
    qab, qap, qam = a + b, a + 1.0, a - 1.0
    c = 1.0
    d = 1.0 - qab * x / qap
    d = _away_from_zero(d)
    d = 1.0 / d
    h = d
    for m in range(1, _MAX_TERMS):
        m2 = 2 * m
        c, d, delta = _lentz_step(m * (b - m) * x / ((qam + m2) * (a + m2)), 1.0, c, d)
        h *= delta
        c, d, delta = _lentz_step(-(a + m) * (qab + m) * x / ((a + m2) * (qap + m2)), 1.0, c, d)
        h *= delta
        if abs(delta - 1.0) < _EPSILON:
            break
    return h


def regularized_beta(a: float, b: float, x: float) -> float:
    """I_x(a, b), the regularized incomplete beta function, for a, b > 0 and 0 ≤ x ≤ 1."""
    if x <= 0.0:
        return 0.0
    if x >= 1.0:
        return 1.0
    log_front = (math.lgamma(a + b) - math.lgamma(a) - math.lgamma(b) + a * math.log(x) + b * math.log1p(-x))
    front = math.exp(log_front)
    if x < (a + 1.0) / (a + b + 2.0):
        return front * _beta_fraction(a, b, x) / a
    return 1.0 - front * _beta_fraction(b, a, 1.0 - x) / b


def chi2_sf(statistic: float, df: float) -> float:
    """P(X > statistic) for X ~ χ²(df)."""
    if math.isnan(statistic):
        return math.nan
    return regularized_gamma_q(0.5 * df, 0.5 * statistic)


def f_sf(statistic: float, df1: float, df2: float) -> float:
    """P(X > statistic) for X ~ F(df1, df2)."""
    if math.isnan(statistic) or not df2 > 0.0:
        return math.nan
    if statistic <= 0.0:
        return 1.0
    if math.isinf(statistic):
        return 0.0
    return regularized_beta(0.5 * df2, 0.5 * df1, df2 / (df2 + df1 * statistic))
