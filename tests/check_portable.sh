#!/bin/sh
# The portable build of the programs uses none of Linux's extras: no POSIX
# timer, pidfd, CPU affinity or raw system call among the symbols its
# objects need, and no SI_TKILL, pidfd call, CPU affinity call, system
# call number or /proc in the preprocessed sources, once the system
# headers' own lines are left out.
#
#   check_portable.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
src=$2
status=0
# Only where the programs and libzn are built: the tests make and remove
# directories of their own elsewhere in the tree while this runs.
objects=$(find "$build/CMakeFiles" "$build/libzn" -name '*.o' -path '*CMakeFiles*')
[ -n "$objects" ] || { echo "no objects under $build"; exit 1; }
for sym in timer_create timer_settime timer_delete syscall pidfd_open pidfd_send_signal \
	sched_getcpu sched_setaffinity sched_getaffinity; do
	# shellcheck disable=SC2086 # a list of files, one a word
	if nm -u $objects | grep -qw "$sym"; then
		echo "an object needs $sym"
		status=1
	fi
done
sources=$(find "$build/CMakeFiles" "$build/libzn" -name '*.ii')
[ -n "$sources" ] || { echo "no preprocessed sources under $build (built without -save-temps?)"; exit 1; }
for ii in $sources; do
	# Line markers name the file the lines after them come from.
	if awk -v top="$src/" '
		/^# [0-9]+ "/ { f = $3; gsub(/"/, "", f); ours = index(f, top) == 1; next }
		ours' "$ii" | grep -nE 'SI_TKILL|pidfd_open|pidfd_send_signal|timer_(create|settime|delete)|sched_(getcpu|[gs]etaffinity)|SYS_|__NR_|/proc'; then
		echo "in $ii"
		status=1
	fi
done
exit $status
