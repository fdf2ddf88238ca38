#!/bin/sh
# scripts/bench, run on a stand-in project whose build makes stand-ins of
# the benchmark's programs and of bench/crowd.sh: each only records its
# name, the CPUs it may run on and its arguments. So a run takes seconds,
# and none of the real benchmark. A stand-in apt-get and dpkg-query come
# first on PATH, so that nothing is ever installed. The cases:
#   quick: --quick runs its three steps and no step of the full run, and
#   a second --quick estimates each step at what the first one took;
#   full: started on two CPUs that are not the first of the machine where
#   it has more than two, every step runs within them, the steps held to
#   two CPUs or to one held to the first of them.
#
#   check_bench_script.sh SOURCE_DIR WORK_DIR
set -eu
# shellcheck source=tests/script_checks.sh
. "$(dirname "$0")/script_checks.sh"
src=$1
fresh_work "$2" bash cmake git taskset timeout

# What this process may run on, one CPU a line.
own_cpus() {
	for range in $(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr , ' '); do
		seq "${range%-*}" "${range#*-}"
	done
}
# CPUS as the kernel lists them for a process held to them.
listed() { # CPUS
	taskset -c "$1" sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status
}

d=$work/project
mkdir -p "$d/scripts" "$d/bench"
cp "$src/scripts/bench" "$src/scripts/deps" "$d/scripts/"
cat >"$d/bench/record.sh" <<'EOF'
#!/bin/sh
cpus=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
echo "$(basename "$0")|$cpus|$*" >>"$BENCH_CALLS"
EOF
chmod +x "$d/bench/record.sh"
cp "$d/bench/record.sh" "$d/bench/crowd.sh"
cat >"$d/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(fake NONE)
# What scripts/bench sets, read so that cmake takes it for used.
set(options ${BUILD_TESTING} ${ZN_BENCH})
foreach(program zn_conditions zn_bench zn_queue zn_strays)
	file(COPY bench/record.sh DESTINATION bench)
	file(RENAME ${CMAKE_BINARY_DIR}/bench/record.sh ${CMAKE_BINARY_DIR}/bench/${program})
endforeach()
EOF
# A clone of its own, without the commit the shipped pair is measured
# against: that tree is not built.
(cd "$d" && git init -q)

# Runs scripts/bench with ARGS on CPUS, with at most 120 s for it; its
# output in $work/NAME.out and .err, the calls of the stand-ins in
# $work/NAME.calls.
run_bench() { # NAME CPUS ARGS...
	name=$1
	on_cpus=$2
	shift 2
	status=0
	: >"$work/$name.calls"
	env PATH="$work/bin:$PATH" BUILD_DIR="$d/build" BENCH_CALLS="$work/$name.calls" \
		timeout 120 taskset -c "$on_cpus" bash "$d/scripts/bench" "$@" \
		>"$work/$name.out" 2>"$work/$name.err" </dev/null || status=$?
}

all=$(own_cpus | paste -sd, -)

# --quick: its steps alone.
run_bench quick "$all" --quick
expect quick status 0 "$status"
expect quick "its steps" "### Step 1 of 3: the shipped pair against the ones before, on idle CPUs, on one, with a busy loop landing on the client's, and short messages from exec to exit
### Step 2 of 3: 16 KiB through the shipped pair against the best bare round trip
### Step 3 of 3: 16 loops of 200 bytes for 15 s at one server" "$(grep '^### ' "$work/quick.out")"
expect quick "what ran" "zn_conditions
zn_bench
zn_queue" "$(cut -d'|' -f1 "$work/quick.calls")"
expect quick "first estimates" "not measured here yet
not measured here yet
not measured here yet" "$(sed -n 's/^(about [^,]*, \([^;]*\);.*/\1/p' "$work/quick.err")"

# Again: each step estimated at its time in the first run.
run_bench again "$all" --quick
expect again status 0 "$status"
expect again estimates "as the last run took
as the last run took
as the last run took" "$(sed -n 's/^(about [^,]*, \([^;]*\);.*/\1/p' "$work/again.err")"

# The full run on two CPUs, the last two this check may use: where it may
# use three or more, not the first of them.
given=$(own_cpus | tail -n 2 | paste -sd, -)
run_bench full "$given"
on=$(listed "$given")
expect full status 0 "$status"
# The stand-in's clone has none of the commits to measure against: the
# steps that run them are left out.
expect full "steps" 14 "$(grep -c '^### Step [0-9]* of 14: ' "$work/full.out")"
expect full "where each step ran" "zn_conditions|$on
zn_conditions|$on
zn_conditions|$on
zn_bench|$on
zn_bench|$on
zn_bench|$on
crowd.sh|$on
zn_strays|$on
zn_strays|$on
zn_strays|$on
zn_strays|$on
zn_queue|$on
zn_queue|$on
zn_queue|$on" "$(cut -d'|' -f1,2 "$work/full.calls")"
expect full "the one CPU of the strays" "--cpus ${given%%,*}" \
	"$(sed -n '10s/.*\(--cpus [0-9]*\).*/\1/p' "$work/full.calls")"

[ $failed = 0 ] && rm -rf "$work"
exit $failed
