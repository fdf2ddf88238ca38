#!/bin/sh
# zn_need of scripts/deps, with stand-ins for id, sudo, apt-get and
# dpkg-query on a PATH that holds nothing else but the few tools zn_need
# runs itself: the stand-ins record how they are called, and the real
# apt-get and sudo are never run. Root installs directly, also when
# exactly one package is missing; a user with password-free sudo installs
# through sudo -n; a user whose sudo would ask for a password gets the
# commands to run and no prompt; a user sudo refuses, and a user without
# sudo, get the root line; nothing is installed when nothing is missing;
# an apt-get that runs on is reported on while it runs, with its last
# line, and the output of one that fails is shown.
#
#   check_deps.sh SOURCE_DIR WORK_DIR
set -eu
# shellcheck source=tests/script_checks.sh
. "$(dirname "$0")/script_checks.sh"
deps=$1/scripts/deps
work=$2
rm -rf "$work"
mkdir -p "$work"
bash=$(command -v bash) || { echo "no bash"; exit 77; }
grep=$(command -v grep)
sleep=$(command -v sleep)
failed=0

# The stand-ins, in a directory of their own per case. sudo and apt-get
# write one line per call to a log: sudo its arguments, apt-get the
# frontend it was given and its arguments from the command on.
make_bin() { # DIR UID SUDO (none, nopasswd, password or norights)
	mkdir -p "$1"
	for tool in env sleep mktemp rm cat; do
		ln -s "$(command -v "$tool")" "$1/$tool"
	done
	printf '#!/bin/sh\n' >"$1/true"
	cat >"$1/id" <<EOF
#!/bin/sh
[ "\$1" = -u ] && echo $2
EOF
	cat >"$1/dpkg-query" <<EOF
#!/bin/sh
for a in "\$@"; do package=\$a; done
for p in \$INSTALLED; do
	[ "\$p" = "\$package" ] && { printf 'install ok installed'; exit 0; }
done
printf 'unknown ok not-installed'
exit 1
EOF
	# An install prints a line for its first package, ending it
	# with CR LF as dpkg does, then, with APT=slow, waits until zn_need
	# has quoted that line in a report that it waits (30 s at most), or,
	# with APT=fails, fails.
	cat >"$1/apt-get" <<EOF
#!/bin/sh
while [ \$# -gt 0 ] && [ "\$1" != update ] && [ "\$1" != install ]; do shift; done
echo "\${DEBIAN_FRONTEND:-} \$*" >>"$1/apt-get.log"
[ "\$1" = install ] || exit 0
printf 'Unpacking %s (1.0-1) ...\r\n' "\$4"
case \${APT:-} in
fails)
	echo "E: Unable to fetch some archives" >&2
	exit 100
	;;
slow)
	n=0
	while [ \$n -lt 300 ] && ! $grep -qF "so far): Unpacking \$4 (1.0-1) ..." "$1/out"; do
		$sleep 0.1
		n=\$((n + 1))
	done
	;;
esac
EOF
	case $3 in
	nopasswd)
		cat >"$1/sudo" <<EOF
#!/bin/sh
echo "\$*" >>"$1/sudo.log"
[ "\$1" = -n ] || { printf '[sudo] password for tester: ' >&2; exit 1; }
shift
[ "\$1" = -v ] && exit 0
exec "\$@"
EOF
		;;
	password)
		cat >"$1/sudo" <<EOF
#!/bin/sh
echo "\$*" >>"$1/sudo.log"
[ "\$1" = -n ] && { echo 'sudo: a password is required' >&2; exit 1; }
printf '[sudo] password for tester: ' >&2
exit 1
EOF
		;;
	norights)
		cat >"$1/sudo" <<EOF
#!/bin/sh
echo "\$*" >>"$1/sudo.log"
echo 'Sorry, user tester may not run sudo on testhost.' >&2
exit 1
EOF
		;;
	esac
	chmod +x "$1/id" "$1/dpkg-query" "$1/apt-get" "$1/true"
	[ ! -f "$1/sudo" ] || chmod +x "$1/sudo"
	touch "$1/apt-get.log" "$1/sudo.log"
}

# Runs zn_need for the demo's packages with only the stand-ins on PATH,
# reporting every second on an apt-get that runs longer.
need() { # DIR INSTALLED [APT]
	status=0
	# shellcheck disable=SC2016 # the inner bash expands them
	env -i PATH="$1" TMPDIR="${TMPDIR:-/tmp}" INSTALLED="$2" APT="${3:-}" "$bash" -c \
		'. "$0"; zn_report_every=1; zn_need demo "to build the programs" "${zn_demo_needs[@]}"' \
		"$deps" >"$1/out" 2>"$1/err" </dev/null || status=$?
}

apt_log() { # PACKAGES
	printf 'noninteractive update\nnoninteractive install -y --no-install-recommends %s' "$1"
}

line="apt-get update && apt-get install -y --no-install-recommends cmake g++"

# Root: apt-get itself, never sudo, and only what dpkg does not know.
b=$work/root
make_bin "$b" 0 nopasswd
need "$b" make
expect root status 0 "$status"
expect root stdout "demo: installing cmake g++ with apt-get, to build the programs
demo: installed cmake g++ in N s" "$(untimed "$b/out")"
expect root stderr "" "$(cat "$b/err")"
expect root apt-get "$(apt_log "cmake g++")" "$(cat "$b/apt-get.log")"
expect root sudo "" "$(cat "$b/sudo.log")"

# Exactly one package missing: that one is installed.
b=$work/one
make_bin "$b" 0 nopasswd
need "$b" "cmake g++"
expect one status 0 "$status"
expect one stdout "demo: installing make with apt-get, to build the programs
demo: installed make in N s" "$(untimed "$b/out")"
expect one stderr "" "$(cat "$b/err")"
expect one apt-get "$(apt_log make)" "$(cat "$b/apt-get.log")"

# Password-free sudo: every call through sudo -n.
b=$work/nopasswd
make_bin "$b" 1000 nopasswd
need "$b" make
expect nopasswd status 0 "$status"
expect nopasswd stdout "demo: installing cmake g++ with apt-get, to build the programs
demo: installed cmake g++ in N s" "$(untimed "$b/out")"
expect nopasswd stderr "" "$(cat "$b/err")"
expect nopasswd apt-get "$(apt_log "cmake g++")" "$(cat "$b/apt-get.log")"
expect nopasswd "apt-get through sudo" 2 "$(grep -c ' apt-get ' "$b/sudo.log" || true)"
expect nopasswd "sudo without -n" "" "$(grep -v '^-n ' "$b/sudo.log" || true)"

# Sudo that would ask for a password: asked only with -n, and the user
# gets what to run.
b=$work/password
make_bin "$b" 1000 password
need "$b" make
expect password status 1 "$status"
expect password stdout "" "$(cat "$b/out")"
expect password stderr "demo: needs cmake g++ to build the programs, and installing them takes root.
sudo would ask for your password here, and scripts/demo never asks for one.
If you may use sudo, run this yourself, then run scripts/demo again:
    sudo sh -c '$line'
or have an administrator run, as root:
    $line" "$(cat "$b/err")"
expect password apt-get "" "$(cat "$b/apt-get.log")"
expect password sudo "-n -v" "$(cat "$b/sudo.log")"

# A user sudo refuses outright: only the administrator's line, and sudo
# asked once, with -n.
b=$work/norights
make_bin "$b" 1000 norights
need "$b" make
expect norights status 1 "$status"
expect norights stdout "" "$(cat "$b/out")"
expect norights stderr "demo: needs cmake g++ to build the programs, and installing them takes root; this user may not use sudo here.
Have an administrator run, as root:
    $line
then run scripts/demo again." "$(cat "$b/err")"
expect norights apt-get "" "$(cat "$b/apt-get.log")"
expect norights sudo "-n -v" "$(cat "$b/sudo.log")"

# No sudo at all: the root line alone.
b=$work/nosudo
make_bin "$b" 1000 none
need "$b" make
expect nosudo status 1 "$status"
expect nosudo stdout "" "$(cat "$b/out")"
expect nosudo stderr "demo: needs cmake g++ to build the programs, and installing them takes root (there is no sudo here).
Have an administrator run, as root:
    $line
then run scripts/demo again." "$(cat "$b/err")"
expect nosudo apt-get "" "$(cat "$b/apt-get.log")"

# No sudo, and one package missing: that one is named, and "it" installed.
b=$work/nosudo-one
make_bin "$b" 1000 none
need "$b" "cmake make"
expect nosudo-one status 1 "$status"
expect nosudo-one stderr "demo: needs g++ to build the programs, and installing it takes root (there is no sudo here).
Have an administrator run, as root:
    apt-get update && apt-get install -y --no-install-recommends g++
then run scripts/demo again." "$(cat "$b/err")"

# Nothing missing: nothing run, nothing said.
b=$work/complete
make_bin "$b" 1000 password
need "$b" "cmake g++ make"
expect complete status 0 "$status"
expect complete output "" "$(cat "$b/out" "$b/err")"
expect complete apt-get "" "$(cat "$b/apt-get.log")"
expect complete sudo "" "$(cat "$b/sudo.log")"

# An install that runs on: while it runs, zn_need says so, with the last
# line apt-get printed, and at the end how long it took.
b=$work/slow
make_bin "$b" 0 nopasswd
need "$b" "cmake g++" slow
expect slow status 0 "$status"
expect slow stdout "demo: installing make with apt-get, to build the programs
demo: waiting for apt-get (N s so far): Unpacking make (1.0-1) ...
demo: installed make in N s" "$(untimed "$b/out" | uniq)"
expect slow stderr "" "$(cat "$b/err")"

# A failed install: what apt-get printed, and the line to run by hand.
b=$work/fails
make_bin "$b" 0 nopasswd
need "$b" "cmake g++" fails
expect fails status 1 "$status"
expect fails stdout "demo: installing make with apt-get, to build the programs" "$(cat "$b/out")"
expect fails stderr "Unpacking make (1.0-1) ...
E: Unable to fetch some archives
demo: apt-get failed after N s; to try again by hand, as root:
    apt-get update && apt-get install -y --no-install-recommends make" "$(untimed "$b/err" | tr -d '\r')"

# apt-get's last line as a waiting line shows it, cut to WIDTH: of dpkg's
# lines, which end with CR LF, of a progress line drawn again after each
# CR, and of plain lines, with empty ones after them.
last_line() { # WIDTH TEXT (with \r and \n)
	printf '%b' "$2" >"$work/apt.log"
	# shellcheck disable=SC2016 # the inner bash expands them
	"$bash" -c '. "$0"; zn_last_line "$1" "$2"' "$deps" "$work/apt.log" "$1"
}
while IFS='|' read -r what width text want; do
	expect "last line" "$what" "$want" "$(last_line "$width" "$text")"
done <<'CASES'
CR LF|100|Unpacking make (4.3-4.1) ...\r\nSetting up make (4.3-4.1) ...\r\n|Setting up make (4.3-4.1) ...
progress|100|Reading package lists...\nReading database ... 5%\rReading database ... 60%\r|Reading database ... 60%
progress wiped|100|Get:1 cmake\nDownloading 50%\r              \r|Downloading 50%
plain|100|Get:1 http://deb.debian.org/debian bookworm/main make\nFetched 3 MB in 1s\n\n   \n|Fetched 3 MB in 1s
cut|10|Unpacking libstdc++-12-dev\r\n|Unpacki...
nothing yet|100||
CASES

# A duration as the scripts say it: no "0 s" after whole minutes.
for row in "42|42 s" "60|1 min" "185|3 min 5 s" "600|10 min"; do
	# shellcheck disable=SC2016 # the inner bash expands them
	expect took "${row%%|*} s" "${row#*|}" "$("$bash" -c '. "$0"; zn_took "$1"' "$deps" "${row%%|*}")"
done

[ $failed = 0 ] && rm -rf "$work"
exit $failed
