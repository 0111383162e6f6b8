#!/bin/sh
# What help2man reads as `velkaro --help` and `--version` for the manual
# page: the command's own text (VELKARO_COMMAND names the command), with the
# few marks help2man goes by:
#   - "Usage:" and "or:" before the usage lines, so that they become the
#     SYNOPSIS, one line each, rather than one run-on paragraph;
#   - "Options:" for the option list (the OPTIONS section) and a section
#     mark for the exit status (EXIT STATUS);
#   - two blanks at least between a long option and its text, so that the
#     option stays a tagged paragraph of its own;
#   - (--version) the copyright line a paragraph of its own, apart from the
#     licence's line.
# The text itself is left as the command prints it.
set -eu
: "${VELKARO_COMMAND:?names the velkaro command to ask}"
out=$("$VELKARO_COMMAND" "$@")
printf '%s\n' "$out" | sed -E \
  -e '1s/^usage: /Usage: /' \
  -e '1,/^$/s/^       (velkaro )/   or: \1/' \
  -e 's/^options:$/Options:/' \
  -e 's/^exit status:$/*Exit status*/' \
  -e 's/^(  -[^ ]+( [A-Z][^ ]*)?) ([a-z])/\1  \3/' \
  -e 's/^(Copyright .*)$/\1\n/'
