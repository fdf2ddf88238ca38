#!/bin/sh
# The suite's own temporary root, which every test of a build tree is
# given as TMPDIR, so that what a test makes there is told from what other
# suites on the machine make in /tmp at the same time:
#
#   check_nothing_left_in_tmp.sh make DIR    first: DIR anew, empty, open
#                                             to every user as /tmp is
#   check_nothing_left_in_tmp.sh check DIR   last: whatever a test left in
#                                             DIR is listed and fails the
#                                             check; DIR goes either way
#
# DIR lies in /tmp under a name of the tree's own; a leftover of a run
# that was cut short goes at the next one.
set -u
dir=$2
case $1 in
make)
	# Made here and now, never one found: a link or another user's
	# directory of that name is removed first, and mkdir fails on any
	# that comes back in between.
	rm -rf "$dir" && mkdir "$dir" && chmod 1777 "$dir"
	;;
check)
	left=$(find "$dir" -mindepth 1 -maxdepth 1 2>/dev/null | sort)
	rm -rf "$dir"
	[ -z "$left" ] && exit 0
	echo "the tests left these in their temporary root $dir:"
	printf '%s\n' "$left" | sed 's/^/  /'
	exit 1
	;;
*)
	echo "usage: check_nothing_left_in_tmp.sh make|check DIR" >&2
	exit 2
	;;
esac
