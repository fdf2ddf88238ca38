#!/bin/sh
# Renders each page with man's warnings on; any warning fails.
command -v man >/dev/null 2>&1 || { echo "man is not installed"; exit 77; }
status=0
for page in "$@"; do
	warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
	if [ -n "$warnings" ]; then
		echo "$page:"
		echo "$warnings"
		status=1
	fi
	text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
	for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES; do
		echo "$text" | grep -q "^$section" || { echo "$page: no $section section"; status=1; }
	done
done
exit $status
