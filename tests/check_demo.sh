#!/bin/sh
# scripts/demo, run on a stand-in project whose CMakeLists.txt builds its
# server and client by copying stand-ins: a client that hands the message
# to the real client, or, as CLIENT says, one that fails, one that exits 0
# having sent nothing, one that fails after the real client sent the
# message, and one that sends another message; a server that is the real
# one, or, as SERVER says, one whose PID line comes in two pieces. The
# demo exits 0 and shows each message as a shell line when every message
# arrived; otherwise it names the one that did not and exits 1. --help
# prints its usage, and after -- it is a message. The demo's server is
# gone when it ends. A stand-in apt-get and dpkg-query come first on PATH,
# so that nothing is ever installed.
#
#   check_demo.sh SOURCE_DIR SERVER CLIENT WORK_DIR
set -eu
# shellcheck source=tests/script_checks.sh
. "$(dirname "$0")/script_checks.sh"
src=$(cd "$1" && pwd)
server=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
client=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
work=$4
for tool in bash cmake timeout; do
	command -v $tool >/dev/null 2>&1 || { echo "$tool is not installed"; exit 77; }
done
rm -rf "$work"
mkdir -p "$work/bin" "$work/top/scripts"
work=$(cd "$work" && pwd)
failed=0

nothing_missing "$work/bin"

top=$work/top
cp "$src/scripts/demo" "$src/scripts/deps" "$top/scripts/"
cat >"$work/client" <<EOF
#!/bin/sh
case \${CLIENT:-} in
fails)
	echo "client: cannot signal server \$1: No such process" >&2
	exit 1
	;;
silent) exit 0 ;;
late)
	"$client" "\$@"
	exit 1
	;;
other) exec "$client" "\$1" "not \$2" ;;
*) exec "$client" "\$@" ;;
esac
EOF
chmod +x "$work/client"
# The server writes its PID line a byte at a time, as a loaded machine may
# show it; the pieces server makes the gap between the first digit and the
# rest a second long. Then the real server, with the same PID, writes its
# output from the start of the file over that first digit.
cat >"$work/server" <<EOF
#!/bin/sh
case \${SERVER:-} in
pieces)
	pid=\$\$
	printf %s "\${pid%"\${pid#?}"}"
	sleep 1
	exec "$server" 1<>/dev/fd/1
	;;
*) exec "$server" ;;
esac
EOF
chmod +x "$work/server"
cat >"$top/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.16)
project(demo_check NONE)
# What scripts/demo sets, read so that cmake takes it for used.
set(options \${BUILD_TESTING} \${ZN_BENCH})
add_custom_target(server COMMAND \${CMAKE_COMMAND} -E copy "$work/server" server)
add_custom_target(client COMMAND \${CMAKE_COMMAND} -E copy "$work/client" client)
EOF

# Runs the demo with ARGS, CLIENT as given and SERVER as server_as says,
# with at most 60 s for it; pid is the PID it said its server has.
server_as=""
demo() { # CLIENT ARGS...
	c=$1
	shift
	status=0
	env PATH="$work/bin:$PATH" CLIENT="$c" SERVER="$server_as" timeout 60 bash \
		"$top/scripts/demo" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
	pid=$(sed -n 's/^server: started, PID //p' "$work/out")
}

# The demo's output with its server's PID made "PID".
shown() { # FILE
	if [ -n "$pid" ]; then sed "s/\b$pid\b/PID/g" "$1"; else cat "$1"; fi
}

# The demo's server is gone once the demo has ended.
gone() { # CASE
	[ -n "$pid" ] || return 0
	if grep -qF "$top/build-demo/server" "/proc/$pid/cmdline" 2>/dev/null; then
		expect "$1" "its server" "gone" "still there as PID $pid"
	fi
}

# Every message arrives: each shown as the shell line that sends it,
# every quote in it escaped.
demo "" "Hello" "it's Bob's"
expect arrived status 0 "$status"
expect arrived stdout "demo: building server and client in build-demo
server: started, PID PID
\$ client PID 'Hello'
  exit status 0; the server wrote:
  | Hello
\$ client PID 'it'\\''s Bob'\\''s'
  exit status 0; the server wrote:
  | it's Bob's
demo: every message arrived as sent (2 of 2)" "$(shown "$work/out")"
expect arrived stderr "" "$(cat "$work/err")"
gone arrived

# A PID line that comes in pieces is read once it is whole.
server_as=pieces
demo "" "Hello"
server_as=""
expect "PID line in pieces" status 0 "$status"
expect "PID line in pieces" stderr "" "$(cat "$work/err")"
expect "PID line in pieces" "the last line" "demo: every message arrived as sent (1 of 1)" \
	"$(tail -n 1 "$work/out")"
gone "PID line in pieces"

# A client that fails, one that sends nothing and exits 0, one that fails
# all the same when the message arrived, one that sends another message:
# each named, and exit status 1.
for c in fails silent late other; do
	case $c in
	fails) wrote="  (nothing)" client_status=1 ;;
	silent) wrote="  (nothing)" client_status=0 ;;
	late) wrote="  | Hello" client_status=1 ;;
	other) wrote="  | not Hello" client_status=0 ;;
	esac
	demo "$c" "Hello"
	expect "$c" status 1 "$status"
	expect "$c" "what the server wrote" "$wrote" "$(tail -n 1 "$work/out")"
	expect "$c" "the line that names it" \
		"demo: did not arrive as sent: message 1, 'Hello' (client exit status $client_status)" \
		"$(tail -n 1 "$work/err")"
	gone "$c"
done

# One message of three does not arrive: the demo says which.
demo fails "one" "two" "three"
expect "one of three" "the lines that name it" "demo: did not arrive as sent: message 1, 'one' (client exit status 1)
demo: did not arrive as sent: message 2, 'two' (client exit status 1)
demo: did not arrive as sent: message 3, 'three' (client exit status 1)" "$(grep '^demo:' "$work/err")"

# --help and -h: the usage, and nothing built or sent.
for h in --help -h; do
	demo "" $h
	expect "$h" status 0 "$status"
	expect "$h" "first line" "usage: scripts/demo [--] [message ...]" "$(head -n 1 "$work/out")"
	expect "$h" "a server" "" "$pid"
done
# After --, "--help" is a message.
demo "" -- --help
expect "-- --help" status 0 "$status"
expect "-- --help" "the line" "\$ client PID '--help'" "$(shown "$work/out" | grep '^\$ ')"
gone "-- --help"

[ $failed = 0 ] && rm -rf "$work"
exit $failed
