#!/usr/bin/env bash
# Every command that the README and the manual pages give for preparing a
# message (one that runs iconv, or that passes the client a substitution
# or a variable) either sends the whole converted text or keeps the client
# from sending anything. Each is taken from the documents themselves and
# run, in bash and in sh, with no locale set (the POSIX locale of a fresh
# login), in C.UTF-8, and as on a system without the C.UTF-8 locale, on
# texts with accents, against a real server whose output is read back.
#
#   check_doc_commands.sh SOURCE_DIR CLIENT SERVER WORK_DIR
#
# Exit status 0 when every command passes, 1 when one does not, 77 when
# this machine cannot tell (no iconv, no C.UTF-8 locale).
set -euo pipefail
src=$1
client=$2
server=$3
work=$4

command -v iconv >/dev/null || { echo "iconv is not installed"; exit 77; }
locale -a 2>/dev/null | grep -qiE '^c\.utf-?8$' ||
	{ echo "there is no C.UTF-8 locale here, which the documented conversion names"; exit 77; }

rm -rf "$work"
mkdir -p "$work/bin" "$work/cwd/build"
ln -s "$client" "$work/bin/client"
ln -s "$client" "$work/cwd/build/client"

# The commands of the documents, one a line, each after its file's name
# and a tab: the lines of the README's code blocks (only those after a
# prompt in a "console" block) and its inline code; the lines of the
# pages' literal displays, without roff's escapes.
commands() {
	awk '
		function emit(s) { sub(/^\$ /, "", s); if (s != "" && s !~ /^#/) print FILENAME "\t" s }
		/^[[:space:]]*```/ {
			if (!fence) { fence = 1; console = $0 ~ /console/ } else fence = 0
			next
		}
		fence { line = $0; sub(/^[[:space:]]+/, "", line); if (!console || line ~ /^\$ /) emit(line); next }
		{
			line = $0
			while (match(line, /`[^`]+`/)) {
				emit(substr(line, RSTART + 1, RLENGTH - 2))
				line = substr(line, RSTART + RLENGTH)
			}
		}
	' "$src/README.md"
	awk '
		function unescape(s) {
			gsub(/\\&/, "", s); gsub(/\\\(aq/, "\047", s); gsub(/\\-/, "-", s); gsub(/\\e/, "\\", s)
			return s
		}
		/^\.Bd -literal/ { lit = 1; next }
		/^\.Ed/ { lit = 0; next }
		lit || /^\.Dl / { s = $0; sub(/^\.Dl /, "", s); s = unescape(s); sub(/^\$ /, "", s); print FILENAME "\t" s }
	' "$src"/man/*.1
}

# Whether a command prepares a message: it converts, or it hands the
# client a substitution or a variable.
runs_client='(^|[[:space:];&|(])([^[:space:]]*/)?client[[:space:]]'
prepares() {
	grep -q iconv <<<"$1" || { grep -Eq "$runs_client" <<<"$1" && grep -q '\$' <<<"$1"; }
}

# The texts: what goes in (in the command, or in note.txt), and what the
# server must receive. A file ends in a line break, which a command
# substitution drops.
inputs=(
	"naïve café"
	$'naïve café\n'
	$'Grüße aus Ærøskøbing,\nZoë – naïve café\n'
)
outputs=(
	"naive cafe"
	"naive cafe"
	$'Grusse aus AEroskobing,\nZoe - naive cafe'
)

out=$work/server.out
pid=""
stop_server() {
	[ -n "$pid" ] || return 0
	kill "$pid" 2>/dev/null || true
	wait "$pid" 2>/dev/null || true
}
trap stop_server EXIT
"$server" >"$out" 2>"$work/server.err" &
pid=$!
for _ in $(seq 1000); do
	[ "$(head -n 1 "$out")" = "$pid" ] && break
	kill -0 "$pid" 2>/dev/null || break
	sleep 0.01
done
[ "$(head -n 1 "$out")" = "$pid" ] || { echo "the server did not print its PID"; exit 1; }

# judge SHELL LOCALE COMMAND EXPECTED: runs COMMAND, with the server's PID
# for 4242, in SHELL and with LOCALE in the environment ("" for none).
# Returns 0 when the server received the expected text and the command
# exited 0, 1 when the server received nothing and the command failed;
# otherwise says what went wrong, and returns 2.
judge() {
	local shell=$1 loc=$2 cmd=${3//4242/$pid} want=$4 start status=0 got
	start=$(wc -c <"$out")
	(cd "$work/cwd" && env -i PATH="$work/bin:/usr/bin:/bin" HOME="$work" ${loc:+"$loc"} \
		timeout 60 "$shell" -c "$cmd") >"$work/cmd.out" 2>&1 || status=$?
	if [ $status -eq 0 ] && cmp -s <(tail -c +"$((start + 1))" "$out") <(printf '%s\0' "$want"); then
		return 0
	fi
	[ $status -ne 0 ] && [ "$(wc -c <"$out")" -eq "$start" ] && return 1
	got=$(tail -c +"$((start + 1))" "$out" | od -An -c | tr -s ' \n' ' ')
	echo "exit status $status, and the server received:$got"
	echo "  what the command printed: $(tr '\n' ' ' <"$work/cmd.out")"
	return 2
}

# The advice these documents once gave must be caught: in the POSIX
# locale iconv stops at the first accent, and the client sends the rest.
printf '%s' "${inputs[1]}" >"$work/cwd/note.txt"
status=0
# shellcheck disable=SC2016 # the shell that judge runs expands it
judge bash "" 'client 4242 "$(iconv -t ASCII//TRANSLIT note.txt)"' "${outputs[1]}" >/dev/null || status=$?
if [ $status -ne 2 ]; then
	echo "the check misses a client that sends what a failed conversion left"
	exit 1
fi

failures=0
checked=0
fail() {
	failures=$((failures + 1))
	printf '%s\n' "$@"
}
while IFS=$'\t' read -r file cmd; do
	prepares "$cmd" || continue
	where="${file#"$src"/}: $cmd"
	if ! grep -Eq "$runs_client" <<<"$cmd"; then
		fail "$where" "  converts without running the client: give the whole command, checked"
		continue
	fi
	if ! grep -q 4242 <<<"$cmd"; then
		fail "$where" "  names no server PID 4242, which the test replaces"
		continue
	fi
	# The texts it sends: the one it names, or every one from note.txt.
	rows=()
	for i in "${!inputs[@]}"; do
		if [[ ${inputs[i]} != *$'\n' ]] && [[ $cmd == *"${inputs[i]}"* ]]; then
			rows=("$i")
			break
		fi
		[[ $cmd == *note.txt* && ${inputs[i]} == *$'\n' ]] && rows+=("$i")
	done
	if [ ${#rows[@]} -eq 0 ]; then
		fail "$where" "  sends a text this test does not know: name note.txt, or '${inputs[0]}'"
		continue
	fi
	for i in "${rows[@]}"; do
		printf '%s' "${inputs[i]}" >"$work/cwd/note.txt"
		for shell in bash sh; do
			# No locale, C.UTF-8, and a system without C.UTF-8 (another name
			# that no system has); in C.UTF-8 the command must send.
			for how in posix utf8 missing; do
				run=$cmd loc=""
				case $how in
				utf8) loc=LANG=C.UTF-8 ;;
				missing) run=${cmd//C.UTF-8/zz_ZZ.UTF-8} ;;
				esac
				checked=$((checked + 1))
				status=0
				verdict=$(judge "$shell" "$loc" "$run" "${outputs[i]}") || status=$?
				[ $status -eq 1 ] && [ $how = utf8 ] && verdict="sends nothing, even in C.UTF-8"
				[ -z "$verdict" ] ||
					fail "$where" "  in $shell, locale $how, text $(printf %q "${inputs[i]}"): $verdict"
			done
		done
	done
done < <(commands)

if [ $checked -eq 0 ]; then
	echo "found no command that prepares a message in $src/README.md or $src/man"
	exit 1
fi
[ $failures -eq 0 ] || exit 1
echo "$checked runs of the documented commands: each sent the whole text or nothing"
