# scripts/plot-samples draws the simulated runs' NPV of one or more sample
# files side by side; each file's figures on stderr are those of its rows.
. "$(dirname "$0")/lib.sh"
command -v gnuplot >/dev/null || { echo "gnuplot is not installed: skipped"; exit 77; }
plot="$repo/scripts/plot-samples"
make_workdir
cd "$work"

# Two hand-made files: 4 runs with mean 10 and one loss, 5 runs with mean -2
# and three losses.
printf 'run,npv,makespan\n1,-5,3\n2,10,4\n3,15,2.5\n4,20,6\n' >optimal.csv
printf 'run,npv,makespan\n1,-8,3\n2,-6,4\n3,-1,2\n4,2,5\n5,3,1\n' >early.csv
"$plot" --out pair.png --bins 10 optimal.csv "early.csv=early start" 2>plot.err || { cat plot.err >&2; fail "plot-samples failed"; }
[ "$(head -c 4 pair.png | tail -c 3)" = PNG ] || fail "pair.png is not a PNG file"
expected="plot-samples: optimal: 4 runs, mean NPV 10.0000, share below 0 0.2500
plot-samples: early start: 5 runs, mean NPV -2.0000, share below 0 0.6000
plot-samples: 2 distributions drawn into pair.png"
[ "$(cat plot.err)" = "$expected" ] || { cat plot.err >&2; fail "the figures on stderr"; }
# The default picture beside the first file.
mkdir sub && cp optimal.csv sub/
"$plot" sub/optimal.csv 2>plot.err || fail "one file"
[ -f sub/samples.png ] || fail "samples.png beside the file"

# Refusals: status 2 and a line naming the fault.
printf 'instance,N\n1,2\n' >other.csv
for c in "--bins 3 optimal.csv|--bins needs a whole number from 5 to 500" \
         "other.csv|is not a sample file of npvpolicy" \
         "missing.csv|is not a readable file" \
         "--colour red optimal.csv|unknown option" \
         "|no sample file given"; do
  args="${c%%|*}" says="${c#*|}"
  # shellcheck disable=SC2086
  if "$plot" $args 2>plot.err; then fail "accepted: $args"; else rc=$?; fi
  [ "$rc" -eq 2 ] && grep -q -- "$says" plot.err || { cat plot.err >&2; fail "refusal of \"$args\": status $rc"; }
done
echo "plot-samples passed"
