#!/usr/bin/env bash
# The manual pages against the programs they describe: every command and every long option that
# a program's --help shows must appear in its page, so that a new option cannot go unmentioned.
# Then man itself must render each page without a warning.
# manual_pages_test.sh MAN_DIR PROGRAM POD [PROGRAM POD ...]
set -uo pipefail
man_dir=$1
shift
failed=0
missing() {
  echo "manual_pages_test: $1" >&2
  failed=1
}

while [ $# -ge 2 ]; do
  program=$1 pod=$2
  shift 2
  name=$(basename "$program")
  help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --help) || missing "$name --help failed"
  # CLI11 lists a program's commands under "Subcommands:", one per line, two spaces in.
  commands=$(printf '%s\n' "$help" | sed -n '/^Subcommands:/,/^$/s/^  \([a-z-]*\) .*/\1/p')
  helps=("$help")
  for command in $commands; do
    grep -q "^=item B<$command>" "$pod" || missing "$name's page does not describe $command"
    helps+=("$("$program" "$command" --help)") || missing "$name $command --help failed"
  done
  for text in "${helps[@]}"; do
    for option in $(printf '%s\n' "$text" | grep -o -- '--[a-z][a-z-]*' | sort -u); do
      grep -q -- "B<$option>" "$pod" || missing "$name's page does not mention $option"
    done
  done
  page="$man_dir/$name.1.gz"
  [ -s "$page" ] || missing "$page was not written"
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || missing "man warns about $name's page: $warnings"
done
exit $failed
