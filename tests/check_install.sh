#!/bin/sh
# cmake --install into a staging directory, with a prefix of its own; and
# into a home's ~/.local, as a user without root installs, where man finds
# the pages once ~/.local/bin is on PATH, and which the README's commands
# to remove an install leave as it was.
#
#   check_install.sh BUILD_DIR STAGE_DIR README
set -eu
build=$(cd "$1" && pwd)
stage=$2
readme=$3
rm -rf "$stage"
# Exactly the two programs and their pages under PREFIX, and no other
# file under TOP.
expect_files() { # TOP PREFIX
	for f in bin/server bin/client share/man/man1/server.1 share/man/man1/client.1; do
		[ -f "$2/$f" ] || { echo "missing: $2/$f"; exit 1; }
	done
	[ -x "$2/bin/server" ] && [ -x "$2/bin/client" ]
	found=$(find "$1" -type f | sort | tr '\n' ' ')
	want="$2/bin/client $2/bin/server $2/share/man/man1/client.1 $2/share/man/man1/server.1 "
	[ "$found" = "$want" ] || { echo "unexpected files: $found"; exit 1; }
}
DESTDIR="$stage" cmake --install "$build" --prefix /opt/zn >/dev/null
expect_files "$stage" "$stage/opt/zn"
rm -rf "$stage"

home=$stage/home
mkdir -p "$home"
HOME=$home cmake --install "$build" --prefix "$home/.local" >/dev/null
expect_files "$home" "$home/.local"
# man-db (whose version line is "man 2.x") looks beside each directory on
# PATH for ../share/man.
if command -v man >/dev/null && man --version 2>/dev/null | grep -q '^man [0-9]'; then
	page=$(env -u MANPATH HOME="$home" PATH="$home/.local/bin:/usr/bin:/bin" man -w client 2>/dev/null) || page=""
	[ "$page" = "$home/.local/share/man/man1/client.1" ] ||
		{ echo "man found '$page', not the page in ~/.local"; exit 1; }
fi
# The README's commands, from the first code block after "To remove an
# install", run where build/ is the build tree; nothing stays, no empty
# directory either.
remove=$(awk '/^To remove an install/ { want = 1 } want && /^```/ { if (on) exit; on = 1; next } on' "$readme")
[ -n "$remove" ] || { echo "$readme gives no commands to remove an install"; exit 1; }
mkdir "$stage/cwd"
ln -s "$build" "$stage/cwd/build"
(cd "$stage/cwd" && HOME=$home sh -ec "$remove") || { echo "removing the install failed: $remove"; exit 1; }
left=$(find "$home" -mindepth 1)
[ -z "$left" ] || { echo "removing the install left: $left"; exit 1; }
rm -rf "$stage"
