# Every script answers --help and -h with its usage (exit 0) and refuses an
# unknown option or a malformed argument with exit status 2 before it does
# anything: the tools it would call are stand-ins that record each call, and
# the working directory must stay empty.
. "$(dirname "$0")/lib.sh"
make_workdir
rmdir "$work/NETSYN"
stubs="$work/stubs"
mkdir "$stubs" "$work/cwd"
for tool in cmake ctest apt-get sudo dpkg-query gnuplot parallel clang++ sbatch; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$stubs/$tool"
  chmod +x "$stubs/$tool"
done

# script | expected status | arguments (words; "EMPTY" is an empty word)
cases=(
  "test.sh|0|--help" "test.sh|0|-h" "test.sh|2|--bogus" "test.sh|2|--sanitize extra" "test.sh|2|build"
  "fuzz.sh|0|--help" "fuzz.sh|0|-h" "fuzz.sh|2|--bogus" "fuzz.sh|2|0" "fuzz.sh|2|1.5" "fuzz.sh|2|abc"
  "fuzz.sh|2|10 20" "fuzz.sh|2|-5"
  "install-deps.sh|0|--help" "install-deps.sh|0|-h" "install-deps.sh|2|--bogus" "install-deps.sh|2|clang"
  "demo.sh|0|--help" "demo.sh|0|-h" "demo.sh|2|--bogus" "demo.sh|2|one two" "demo.sh|2|EMPTY"
  "compare-runs|0|--help" "compare-runs|0|-h" "compare-runs|2|--bogus" "compare-runs|2|one"
  "compare-runs|2|nodir otherdir" "compare-runs|2|-h extra"
  "plot-results|0|--help" "plot-results|0|-h" "plot-results|2|--bogus" "plot-results|2|a b c"
  "plot-results|2|--memory 4GB a.csv" "plot-results|2|--program npv a.csv" "plot-results|2|a.csv --memory"
  "summarize|0|--help" "summarize|0|-h" "summarize|2|--bogus" "summarize|2|--csv" "summarize|2|a.csv b.csv"
  "summarize|2|--csv=yes a.csv"
  "plot-samples|0|--help" "plot-samples|0|-h" "plot-samples|2|--bogus" "plot-samples|2|EMPTY"
  "plot-samples|2|--bins 0 a.csv" "plot-samples|2|--out"
  "batch|0|--help" "batch|0|-h" "batch|2|--bogus" "batch|2|npveval --instances x --memory 1"
)
for c in "${cases[@]}"; do
  IFS='|' read -r script want words <<<"$c"
  args=()
  for w in $words; do if [ "$w" = EMPTY ]; then args+=(""); else args+=("$w"); fi; done
  rc=0
  (cd "$work/cwd" && PATH="$stubs:$PATH" bash "$repo/scripts/$script" "${args[@]}" >"$work/out" 2>"$work/err") || rc=$?
  [ "$rc" -eq "$want" ] || { cat "$work/err" >&2; fail "$script $words: exit status $rc, not $want"; }
  if [ "$want" -eq 0 ]; then
    grep -q "^Usage: scripts/$script" "$work/out" || fail "$script $words: no usage on stdout"
  else
    [ -s "$work/err" ] || fail "$script $words: refused without a message"
  fi
  [ ! -e "$work/calls" ] || { cat "$work/calls" >&2; fail "$script $words: ran something"; }
  [ -z "$(ls -A "$work/cwd")" ] || { ls -A "$work/cwd" >&2; fail "$script $words: wrote into the working directory"; }
done
echo "script usage: ${#cases[@]} invocations passed"
