# shellcheck shell=sh
# What the checks of the scripts share, sourced by each: a machine that
# lacks nothing, a fresh work directory, and the comparison of what a case
# printed.

# In DIR: a dpkg-query that finds every package installed, and an
# apt-get that fails the check if it runs.
nothing_missing() { # DIR
	cat >"$1/dpkg-query" <<'EOF'
#!/bin/sh
printf 'install ok installed'
EOF
	cat >"$1/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get must not run in this check" >&2
exit 1
EOF
	chmod +x "$1/dpkg-query" "$1/apt-get"
}

# A check's WORK_DIR made anew, with bin/ a machine that lacks nothing
# (for the front of PATH); work is its absolute path, failed 0. Where a
# tool the check runs is missing, it skips (exit status 77).
fresh_work() { # WORK_DIR TOOL...
	work=$1
	shift
	for tool in "$@"; do
		command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed"; exit 77; }
	done
	rm -rf "$work"
	mkdir -p "$work/bin"
	work=$(cd "$work" && pwd)
	failed=0
	nothing_missing "$work/bin"
}

# What a case printed on FILE, each time in it made "N s".
untimed() { # FILE
	sed -E 's/\b[0-9]+ (s|min( [0-9]+ s)?)\b/N s/g' "$1"
}

# Notes a difference, and marks the check failed.
expect() { # CASE WHAT WANT GOT
	[ "$3" = "$4" ] && return 0
	printf '%s: %s\n  want: %s\n  got:  %s\n' "$1" "$2" "$3" "$4"
	# shellcheck disable=SC2034 # the checks that source this file read it
	failed=1
}
