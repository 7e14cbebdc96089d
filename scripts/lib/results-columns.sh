# The columns of Results.csv, found by name in its header line as the
# programs print it (--print-header): the names stand between " , " and the
# line ends in a blank. Sourced by the scripts that read Results.csv, so that
# none of them knows a column by its place; a new column moves no script.

# Sets results_fields to the number of columns of header $1 and, for each
# further argument VARIABLE=NAME, VARIABLE to the place (from 1) of the
# column NAME. A name the header does not hold sets results_missing to it
# and returns 1.
results_columns() {
  local header="${1% }" pair name i
  local -a names
  shift
  mapfile -t names <<<"${header// , /$'\n'}"
  results_fields=${#names[@]}
  for pair in "$@"; do
    name="${pair#*=}"
    for ((i = 0; i < ${#names[@]}; i++)); do
      [ "${names[i]}" != "$name" ] || break
    done
    if [ "$i" -eq "${#names[@]}" ]; then
      results_missing="$name"
      return 1
    fi
    printf -v "${pair%%=*}" '%d' $((i + 1))
  done
}
