/*
 * Builds the docstrings of fit and fit_additive at run time, so that the family names,
 * constructors, optional arguments and additive families they list come from the family table.
 * Each string begins with a signature line, then "--" and a blank line: the form CPython reads as
 * the function's text signature. The rest is fixed prose on weights, offset, the prediction scales
 * of particular families, the design names and the term grammar of fit_additive.
 */
#include "fit_docstrings.hpp"

#include <cstddef>

#include "family/family_table.hpp"
#include "util/format.hpp"

namespace pelun::py {

// Assembles fit's docstring: the signature, one line per row of family_table, then the fixed
// paragraphs on weights, offset, ocat and elf/quantile predictions, and design.
std::string fit_docstring() {
    std::string doc =
        "fit(family_name, x, y, weights=None, k=10, design=\"cr\", theta=None, nu=None, sigma2=None, "
        "tweedie_p=None, tweedie_phi=None, r=None, tau=None, elf_sigma=None, elf_lambda=None, offset=None)\n"
        "--\n"
        "\n"
        "Fit a pelun GAM. The only string-keyed entry into the typed core.\n"
        "\n"
        "family_name selects the family (defaults of its optional arguments in brackets):\n";
    // Each row becomes a line "  <quoted names> -> <constructor> [<parameters>]". For example, a
    // row with two names and a parameter description gives both quoted names joined by ", ", then
    // " -> ", the constructor text and the description in brackets.
    for (const FamilyRow& row : family_table) {
        doc += "  ";
        // names is a fixed-size array, and its first empty entry ends the row's names, so a row
        // with fewer names leaves the trailing slots empty.
        for (std::size_t i = 0; i < row.names.size() && !row.names[i].empty(); ++i) {
            if (i > 0) doc += ", ";
            doc += quote_name(row.names[i]);
        }
        doc += " -> ";
        doc += row.constructor;
        // A row with a null describe_parameters gets no bracketed part.
        if (row.describe_parameters != nullptr) doc += " [" + row.describe_parameters() + "]";
        doc += "\n";
    }
    doc +=
        "\nweights are prior weights, one per row of x, finite and >= 0. For negbin, tdist, tweedie, ocat and elf/quantile they count "
        "as frequency weights: a row of weight 2 enters the likelihood, and so the shape estimates, as that row "
        "given twice.\n"
        "\noffset is a known part of the linear predictor, one finite value per row of x: eta = X beta + offset "
        "(log exposure in a Poisson rate model, for instance). It is data, not part of the saved model: pass it "
        "again to predict, predict_response and predict_ci.\n"
        "\nFor ocat, predictions are the latent linear predictor; pelun.ocat_probabilities gives the category "
        "probabilities. For elf/quantile, predictions are the fitted tau-quantile curve. Its intervals undercover: "
        "the automatic elf_sigma is a width for smoothing the loss, not a likelihood scale, and nominal 95% "
        "intervals held the true quantile curve at only about 60% of points at tau=0.5 in simulation. The "
        "automatic width also grows as tau nears 0 or 1 and pulls the curve towards the median (at tau=0.1 about "
        "7.6% of y fell below it); below about 0.05 or above 0.95 pass a smaller elf_lambda.\n";
    doc += "\ndesign accepts \"cr\" (default), \"re\" or \"cr_stable\".";
    return doc;
}

// Fixed text except for the list of accepted families, which is read from additive_families_list
// on each call.
std::string fit_additive_docstring() {
    return "fit_additive(family_name, x, y, terms, weights=None, offset=None)\n"
           "--\n"
           "\n"
           "Fit a pelun GAM with several smooth terms, y ~ s(x[:, c0]) + s(x[:, c1]) + ...\n"
           "\n"
           "terms is a list of tuples, one per term:\n"
           "  (col, \"cr\") or (col, \"cr\", k): cubic regression spline of column col (k=10 when omitted)\n"
           "  (col, \"cr_stable\") or (col, \"cr_stable\", k): the same, stably reparameterised\n"
           "  (col, \"re\"): random effect over the distinct values of column col\n"
           "  ((col_a, col_b), \"te\") or ((col_a, col_b), \"te\", (k_a, k_b)): tensor-product smooth of two "
           "columns (k_a=k_b=10 when omitted)\n"
           "  (col, \"linear\"): an unpenalized linear effect of column col\n"
           "  (col, \"factor\"): an unpenalized factor over the distinct values of column col, coded against the "
           "first (smallest) level; predicting at a level not seen in fitting is a ValueError\n"
           "Linear and factor terms are fixed effects: they join the penalty's null space and have no smoothing "
           "parameter, and a model of such terms alone is an unpenalized GLM. A column may enter only one of the "
           "cr, cr_stable and linear terms, and a factor's column no other univariate term (the model would not "
           "be identifiable).\n"
           "\n"
           "offset is a known part of the linear predictor, as in fit().\n"
           "The basis names \"cr\", \"cr_stable\", \"re\", \"linear\" and \"factor\" (and \"te\") exist only at this boundary: the "
           "terms are parsed into typed TermSpec values, which flow into the core.\n"
           "\n"
           "family_name accepts the names of fit() for the families without shape parameters (" +
           additive_families_list() +
           "); the single-smooth-only families are refused with a message pointing back to fit().";
}

}  // namespace pelun::py
