#!/bin/bash
# Checks the built reference pages against the interface: every export of the
# linker version script is documented by exactly one section 3 page (its NAME
# section), no page claims a name that is not an export, the page's synopsis
# holds the export's declaration as tarnix.h has it and its description
# describes it, the export's own name is a link to that page, every page
# renders without a warning and the example of every section 3 page compiles
# against the header.
# usage: check_man_pages.sh MAP HEADER MANDIR CC
set -euo pipefail
map=$1 header=$2 mandir=$3 cc=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "check_man_pages.sh: $*" >&2
  failures=$((failures + 1))
}

mapfile -t exports < <(sed -n '/global:/,/local:/p' "$map" | grep -o 'dsc_[A-Za-z0-9_]*' | LC_ALL=C sort)
[[ ${#exports[@]} -eq 134 ]] || fail "$map lists ${#exports[@]} exports, not 134"

# A declaration with its spacing made uniform: one blank between words, none
# inside parentheses or around '*'.
normalise() {
  tr '\n\t' '  ' | sed -e 's/  */ /g' -e 's/ *\* */*/g' -e 's/( /(/g' -e 's/ )/)/g' -e 's/^ //' -e 's/ $//'
}
# tarnix.h's declarations, one per line, without the export and calling-convention macros.
declarations=$(awk '/^DSC_EXPORT/ { d = "" } /^DSC_EXPORT/, /;/ { d = d " " $0; if ($0 ~ /;/) print d }' "$header" |
  sed -e 's/DSC_EXPORT //' -e 's/ DSC_CALL / /' | while IFS= read -r line; do printf '%s\n' "$line" | normalise; echo; done)
declaration_of() {
  grep -F " $1(" <<<"$declarations" || true
}

# The text of one section (.SH NAME up to the next .SH) of a troff page.
section() {
  awk -v want="$2" '/^\.SH / { inside = ($2 == want || $2 == "\"" want "\"") ; next } inside' "$1"
}

declare -A page_of
pages=()
for page in "$mandir"/man3/*.3; do
  [[ -L $page ]] && continue
  pages+=("$page")
  title=$(basename "$page" .3)
  names=$(section "$page" NAME | grep -v '^\.' | head -1 | sed 's/ \\\?- .*//')
  [[ -n $names ]] || fail "$page: no NAME line"
  # The example's code blocks as C, troff's escapes undone.
  section "$page" EXAMPLE | awk '/^\.nf/ { code = 1; next } /^\.fi/ { code = 0 } code && !/^\.R[SE]/' |
    sed -e 's/\\&//g' -e 's/\\e/\\/g' -e 's/\\\\/\\/g' >"$work/example.c"
  if [[ ! -s $work/example.c ]]; then
    fail "$page: no example"
  elif ! errors=$("$cc" -std=c99 -D_DEFAULT_SOURCE -Wall -Wextra -Werror -fsyntax-only -I"$(dirname "$header")" \
    "$work/example.c" 2>&1); then
    fail "$page: the example does not compile: $errors"
  fi
  synopsis=$(section "$page" SYNOPSIS | normalise)
  description=$(section "$page" DESCRIPTION)
  IFS=', ' read -r -a listed <<<"$names"
  for name in "${listed[@]}"; do
    [[ $name == "$title" ]] && continue
    if [[ -z $(declaration_of "$name") ]]; then
      fail "$page: NAME lists $name, which is not an export"
      continue
    fi
    if [[ -n ${page_of[$name]:-} ]]; then
      fail "$name is documented by both ${page_of[$name]} and $page"
      continue
    fi
    page_of[$name]=$page
    [[ $synopsis == *"$(declaration_of "$name")"* ]] ||
      fail "$page: the synopsis does not declare $name as tarnix.h does: $(declaration_of "$name")"
    grep -qF "\\fB$name\\fR(" <<<"$description" || fail "$page: the description does not describe $name"
  done
done
[[ ${#pages[@]} -gt 1 ]] || fail "no section 3 pages in $mandir/man3"

for name in "${exports[@]}"; do
  [[ -n $(declaration_of "$name") ]] || fail "$name of $map is not declared in $header"
  if [[ -z ${page_of[$name]:-} ]]; then
    fail "no page documents $name"
    continue
  fi
  link=$mandir/man3/$name.3
  [[ -L $link && $(readlink -f "$link") == "$(readlink -f "${page_of[$name]}")" ]] ||
    fail "$link is not a link to ${page_of[$name]}"
done
# Links only for exports: no link page for a name that is not one.
for link in "$mandir"/man3/*.3; do
  [[ -L $link ]] || continue
  [[ -n ${page_of[$(basename "$link" .3)]:-} ]] || fail "$link is not the name of a documented export"
done

for page in "${pages[@]}" "$mandir"/man1/*.1; do
  [[ -f $page ]] || continue
  warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1) || fail "$page: groff failed"
  [[ -z $warnings ]] || fail "$page: groff warns: $warnings"
done
# man itself finds a page through the export's link.
if command -v man >/dev/null; then
  MANWIDTH=80 man -l "$mandir/man3/dsc_GetName.3" 2>&1 | grep -q 'dsc_GetName(session, name)' ||
    fail "man -l $mandir/man3/dsc_GetName.3 does not show dsc_GetName"
fi

if ((failures > 0)); then
  echo "check_man_pages.sh: $failures failures" >&2
  exit 1
fi
echo "${#exports[@]} exports on ${#pages[@]} section 3 pages, every page renders"
