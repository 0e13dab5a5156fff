"""Warnings that pelun issues."""


class ConvergenceWarning(RuntimeWarning):
    """A fit returned a record that did not converge (its ``converged`` is False).

    The message names what did not converge: the outer smoothing-parameter
    search (with its iterations and last gradient max-norm) and/or the final
    inner fit.
    """
