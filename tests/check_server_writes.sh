#!/bin/sh
# The server writes through libzn: none of its objects that are built
# once for every variant calls write(2) itself, and one of them writes
# each byte with zn_writechar_fd and the PID's digits with zn_putnbr_buf.
#
#   check_server_writes.sh OBJECT...
set -eu
command -v nm >/dev/null || { echo "nm is not installed"; exit 77; }
status=0
if nm -uC "$@" | grep -qw 'write'; then
	echo "an object of the server calls write(2) itself:"
	for o in "$@"; do nm -uC "$o" | grep -qw write && echo "  $o"; done
	status=1
fi
for sym in zn_writechar_fd zn_putnbr_buf; do
	nm -uC "$@" | grep -qw "$sym" || { echo "no object of the server calls $sym"; status=1; }
done
exit $status
