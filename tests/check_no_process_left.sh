#!/bin/sh
# Run last, once every other test of the build tree is done: no process
# that the suite started is still there.
#
#   check_no_process_left.sh TREE
#
# A process is the suite's when it runs a program of the build tree TREE,
# or carries the tree's mark in its environment (ZN_SUITE_TREE=TREE, which
# every test of the tree is given and hands on to what it starts: a shell
# running a fixture, strace, setpriv). The machine may run other servers
# and clients, from other trees or installed, and those are not looked at.
# One that has just been killed may take a moment to go; what is still
# there after 10 s is listed, killed by its PID, and fails the check.
set -u
tree=$1
mark="ZN_SUITE_TREE=$tree"

ours() {
	{
		find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$tree/*" 2>/dev/null |
			cut -d/ -f3
		grep -lzxF -- "$mark" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
	} | sort -un
}

# Whether PID is still a process of the suite, looked at once more just
# before it is signalled, so that a PID freed meanwhile is left alone.
still_ours() {
	case $(readlink "/proc/$1/exe" 2>/dev/null) in
	"$tree"/*) return 0 ;;
	esac
	grep -qzxF -- "$mark" "/proc/$1/environ" 2>/dev/null
}

left=$(ours)
tries=0
while [ -n "$left" ] && [ $tries -lt 100 ]; do
	sleep 0.1
	tries=$((tries + 1))
	left=$(ours)
done
[ -z "$left" ] && exit 0

echo "processes of this build tree's tests are still there after the suite:"
for pid in $left; do
	args=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)
	parent=$(awk '/^PPid:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
	echo "  PID $pid (parent ${parent:-?}): ${args:-?}"
done
for pid in $left; do
	still_ours "$pid" && kill -9 "$pid" 2>/dev/null
done
exit 1
