# Sourced by scripts/batch: names and arguments in its messages, quoted as
# the programs quote them, so that no byte of one can break a line.

# Text from outside (an argument, a path) as the programs quote it: between
# double quotes, printable ASCII as it is but " and \ (written \" and \\),
# every other byte as \xNN; cut to its first $2 bytes, with "... (N bytes)"
# after, when $2 is given.
quote_text() {
  local LC_ALL=C
  local text="$1" cut="${2:-0}" out='"' i c n
  n=${#text}
  if [ "$cut" -gt 0 ] && [ "$n" -gt "$cut" ]; then text="${text:0:cut}"; fi
  for ((i = 0; i < ${#text}; i++)); do
    c="${text:i:1}"
    case "$c" in
      '"' | '\') out+="\\$c" ;;
      [[:print:]]) out+="$c" ;;
      *) printf -v c '\\x%02x' "'$c"; out+="$c" ;;
    esac
  done
  out+='"'
  if [ "${#text}" -lt "$n" ]; then out+="... ($n bytes)"; fi
  printf '%s' "$out"
}
# A path for a message: as it is while it is plain printable ASCII, quoted
# as above otherwise, so that no byte of it can break a line.
shown() {
  local LC_ALL=C
  case "$1" in
    *[!\ -~]* | *'"'* | *'\'*) quote_text "$1" ;;
    *) printf '%s' "$1" ;;
  esac
}
