#!/bin/bash
# Every device key that tarnix-devsim accepts (its key table) and every option
# of its --help is described in tarnix-devsim(1).
# usage: check_devsim_man_page.sh OPTIONS_CPP DEVSIM PAGE
set -euo pipefail
options_cpp=$1 devsim=$2 page=$3
missing=()
mapfile -t keys < <(sed -n 's/^ *{"\([a-z][a-z0-9_]*\)", "[^"]*",.*/\1/p' "$options_cpp")
# A table whose layout changed would leave nothing to check.
((${#keys[@]} > 50)) || { echo "check_devsim_man_page.sh: only ${#keys[@]} keys found in $options_cpp" >&2; exit 1; }
for key in "${keys[@]}"; do
  grep -qF "\\fB$key=" "$page" || missing+=("$key=")
done
mapfile -t options < <("$devsim" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
for option in "${options[@]}"; do
  grep -qF -- "\\fB$option" "$page" || missing+=("$option")
done
if ((${#missing[@]} > 0)); then
  echo "check_devsim_man_page.sh: $page does not describe: ${missing[*]}" >&2
  exit 1
fi
echo "${#keys[@]} keys and ${#options[@]} options described"
