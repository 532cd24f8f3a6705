# The result of tekrin(): one record, built here and read through the
# accessors below. Its first thirteen elements are the registered search
# routine's (lst_estimated_beta ... method), for callers that read them;
# what the methods need follows them as named parts:
#   refined     the models the refinement fitted (lists like the search's,
#               with their flags and the path of moves), or NULL;
#   dimensions  per dimension of the search, the fit flags of its models
#               (`flags`), its candidates before any subsample
#               (`candidates`), the value its models were kept at or
#               below (`thresholds`) and the candidates screened out by
#               their scores (`pruned`);
#   variables   the variables' names (`labels`), the design columns'
#               (`columns`) and each column's variable (`groups`), the rules
#               (`margins`, `exclusions`, `rule`), the forced terms (`forced`:
#               labels, columns and their design `X`) and the candidates
#               left out as aliased (`left_out`);
#   settings    as used: seed, criterion, gamma, chat (and chat_estimated),
#               engine, and what the search chose (`chosen`, exhaustive,
#               budget, refine, patience, max_models, prune);
#   null_model  the AIC, parameters and coefficients of the null model;
#   data        what refitting and reruns need: the response as given,
#               weights, offset, and for a formula search its formula,
#               terms, marginality, factor levels and contrasts (for
#               predictions on new data), na.action and raw data (`refit`);
#   call        the call, for update().
new_tekrin <- function(search, refined, dimensions, variables, settings, null_model, data, call) {
  structure(c(unclass(search), list(refined = refined, dimensions = dimensions,
                                    variables = variables, settings = settings,
                                    null_model = null_model, data = data, call = call)),
            class = "tekrin")
}

# The accessors. A result of the registered routine has none of these parts:
# its variables are the columns of X, named X1, X2, ...
variables_of <- function(x) {
  if (!is.null(x$variables)) return(x$variables)
  labels <- paste0("X", seq_len(ncol(x$X)))
  list(labels = labels, columns = labels, groups = seq_len(ncol(x$X)))
}
settings_of <- function(x) if (is.null(x$settings)) list() else x$settings
data_of <- function(x) if (is.null(x$data)) list() else x$data
refined_of <- function(x) x$refined
dimensions_of <- function(x) {
  dimensions <- x$dimensions
  if (is.null(dimensions)) return(list())
  # results saved before the pruned candidates had their present name
  if (is.null(dimensions$pruned)) dimensions$pruned <- dimensions[["screened_out", exact = TRUE]]
  dimensions
}
null_model_of <- function(x) x$null_model
