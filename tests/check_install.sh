#!/bin/sh
# cmake --install into a staging directory, with a prefix of its own.
set -eu
build=$1
stage=$2
rm -rf "$stage"
DESTDIR="$stage" cmake --install "$build" --prefix /opt/zn >/dev/null
for f in bin/server bin/client share/man/man1/server.1 share/man/man1/client.1; do
	[ -f "$stage/opt/zn/$f" ] || { echo "missing: /opt/zn/$f"; exit 1; }
done
[ -x "$stage/opt/zn/bin/server" ] && [ -x "$stage/opt/zn/bin/client" ]
found=$(cd "$stage" && find . -type f | sort | tr '\n' ' ')
[ "$found" = "./opt/zn/bin/client ./opt/zn/bin/server ./opt/zn/share/man/man1/client.1 ./opt/zn/share/man/man1/server.1 " ] || { echo "unexpected files: $found"; exit 1; }
rm -rf "$stage"
