#!/bin/sh
# render_manual_page.sh PAGE: formats the manual page as man does for a terminal, at 80 and at
# 120 columns, and fails with groff's warnings if there are any (a line it cannot break or
# adjust, an unknown macro, a bad escape).
set -eu
page=$1
status=0
for width in 80 120; do
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=$width \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || {
    echo "man failed on $page at $width columns: $warnings" >&2
    exit 1
  }
  if [ -n "$warnings" ]; then
    echo "$page at $width columns:" >&2
    echo "$warnings" >&2
    status=1
  fi
done
exit $status
