#!/usr/bin/env bash
# More senders than processors: N pairs of server and client at once, all
# on the CPUs it is started on (scripts/bench gives it two), each sending
# one message; prints the wall time until the last client is done, for
# the shipped pair, the pair that always shares one CPU (_colocated) and
# the pair that always spins (_spinning). Lower is better.
#
#   bench/crowd.sh DIR [SIZE [PAIRS...]]   (DIR: where zn_bench is)
set -euo pipefail
dir=$1
size=${2:-8000}
shift 2 || true
[ $# -gt 0 ] || set -- 1 2 3 4
msg=$(head -c "$size" /dev/zero | tr '\0' x)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() { # variant pairs
	local servers=() clients=() i
	for i in $(seq "$2"); do
		"$dir/server$1" >"$work/out.$i" &
		servers+=($!)
	done
	for i in $(seq "$2"); do
		until [ -s "$work/out.$i" ]; do sleep 0.01; done
	done
	local start end
	start=$(date +%s%N)
	for i in $(seq "$2"); do
		"$dir/client$1" "${servers[$((i - 1))]}" "$msg" &
		clients+=($!)
	done
	for i in "${clients[@]}"; do wait "$i"; done
	end=$(date +%s%N)
	kill "${servers[@]}"
	wait 2>/dev/null || true
	printf ' %6.2f s |' "$(echo "($end - $start) / 1000000000" | bc -l)"
}

printf '| pair |%s\n|---|' "$(for n in "$@"; do printf ' %s at once |' "$n"; done)"
for n in "$@"; do printf -- '---:|'; done
echo
for v in "" _colocated _spinning; do
	printf '| %s |' "${v:-shipped}"
	for n in "$@"; do run "$v" "$n"; done
	echo
done
