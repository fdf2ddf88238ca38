#!/bin/sh
# scripts/test, run on a stand-in project: a git tree with the real
# scripts and .clang-format, one source, and a CMakeLists.txt whose every
# tree builds nothing and whose tests pass, skip or fail as each case
# wants; a stand-in check_portable.sh, and a stand-in fuzzer that prints
# its count. So every step runs in a few seconds, and none of the real
# suite. A stand-in apt-get and dpkg-query come first on PATH, so that
# nothing is ever installed. The cases:
#   green: every step passes; exit status 0, a line for each step, the
#   skips grouped by why (a reason shared by trees, once; the sanitizer
#   and portable builds' by-design skips, one line each; a reason that
#   quotes its tree's path or figures, under its own; each line at most
#   100 characters, and only a reason's first line), each skip with its
#   whole reason in the log, and of the portable tree's -save-temps files
#   only those its check reads;
#   misformatted: a source clang-format would change; the formatting
#   step fails, is shown, and the run stops there with exit status 1;
#   unquoted: a script with a finding of shellcheck's; the same;
#   failing: a test of the plain tree fails; its output is shown, and the
#   run stops there with exit status 1.
#
#   check_test_script.sh SOURCE_DIR WORK_DIR
set -eu
# shellcheck source=tests/script_checks.sh
. "$(dirname "$0")/script_checks.sh"
src=$1
fresh_work "$2" bash git cmake ctest clang-format clang-tidy shellcheck

# The stand-in project in DIR. Its tests, per tree: Passes everywhere;
# NeedsRoot skips everywhere, for one reason, inside a trace;
# NeedsThreeCpus skips in plain and sanitize, and in portable for the
# build's reason; Valgrind skips only under the sanitizers, Pidfds only
# in the portable build, both by design; OtherUser skips in plain and
# sanitize with a long reason that names the tree, BusyCpus with the
# tree's own figures and samples after them; with FAIL=1, Fails fails in
# the plain tree.
make_project() { # DIR
	d=$1
	mkdir -p "$d/scripts" "$d/srcs" "$d/tests"
	cp "$src/scripts/test" "$src/scripts/deps" "$d/scripts/"
	cp "$src/.clang-format" "$d/"
	printf 'int zn_fake(int a)\n{\n\treturn a + 1;\n}\n' >"$d/srcs/fake.cpp"
	clang-format -i "$d/srcs/fake.cpp"
	cat >"$d/tests/check_portable.sh" <<'EOF'
#!/bin/sh
echo "an object needs timer_create"
exit 1
EOF
	cat >"$d/tests/skip.sh" <<'EOF'
#!/bin/sh
# skip.sh [-t TRACE] LINE...: skips as GoogleTest reports it, with a
# reason of those lines.
trace=
if [ "$1" = -t ]; then
	trace=$2
	shift 2
fi
echo "[ RUN      ] Fake.Case"
echo "fake_test.cpp:10: Skipped"
printf '%s\n' "$@"
[ -z "$trace" ] || printf 'Google Test trace:\nfake_test.cpp:8: %s\n' "$trace"
echo
echo "[  SKIPPED ] Fake.Case (0 ms)"
exit 77
EOF
	cat >"$d/tests/fuzz.sh" <<'EOF'
#!/bin/sh
echo "stat::number_of_executed_units: 1234"
EOF
	cat >"$d/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(fake NONE)
# What scripts/test sets, read so that cmake takes it for used.
set(options ${ZN_WERROR} ${ZN_REQUIRE_TESTS} ${ZN_BENCH} ${BUILD_TESTING}
	${CMAKE_BUILD_TYPE} ${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS})
file(WRITE ${CMAKE_BINARY_DIR}/compile_commands.json "[{\"directory\": \"${CMAKE_SOURCE_DIR}\",
	\"command\": \"c++ -std=c++20 -c srcs/fake.cpp\", \"file\": \"srcs/fake.cpp\"}]\n")
if(ZN_FUZZ)
	foreach(fuzzer zn_atoi_fuzz zn_atoi_range_fuzz)
		add_custom_target(${fuzzer})
		file(COPY tests/fuzz.sh DESTINATION tests FILE_PERMISSIONS OWNER_READ OWNER_EXECUTE)
		file(RENAME ${CMAKE_BINARY_DIR}/tests/fuzz.sh ${CMAKE_BINARY_DIR}/tests/${fuzzer})
	endforeach()
endif()
if(ZN_PORTABLE)
	foreach(f CMakeFiles/server.dir/a.ii CMakeFiles/server.dir/a.s libzn/CMakeFiles/zn.dir/b.ii
		libzn/CMakeFiles/zn.dir/b.s tests/CMakeFiles/e2e.dir/c.ii tests/CMakeFiles/e2e.dir/c.s)
		file(WRITE ${CMAKE_BINARY_DIR}/${f} "")
	endforeach()
endif()
enable_testing()
set(skip sh ${CMAKE_SOURCE_DIR}/tests/skip.sh)
set(by_design "by design of this build: ")
add_test(NAME Fake.Passes COMMAND true)
add_test(NAME Fake.NeedsRoot COMMAND ${skip} -t "a case" "needs root, to run the programs as a second user")
if(ZN_PORTABLE)
	add_test(NAME Fake.NeedsThreeCpus COMMAND ${skip} "${by_design}this build has no CPU affinity")
	add_test(NAME Fake.Pidfds COMMAND ${skip} "${by_design}without pidfds the server knows its senders by PID alone")
else()
	add_test(NAME Fake.NeedsThreeCpus COMMAND ${skip} "needs three CPUs to choose from, has 2")
	add_test(NAME Fake.Pidfds COMMAND true)
endif()
if(ZN_SANITIZE)
	add_test(NAME Fake.Valgrind COMMAND ${skip} "${by_design}valgrind cannot run programs built with AddressSanitizer")
	set(busy 52)
else()
	add_test(NAME Fake.Valgrind COMMAND true)
	set(busy 37)
endif()
if(ZN_PORTABLE)
	add_test(NAME Fake.OtherUser COMMAND true)
	add_test(NAME Fake.BusyCpus COMMAND true)
else()
	add_test(NAME Fake.OtherUser COMMAND ${skip} "user 65534 cannot reach ${CMAKE_BINARY_DIR}/tests/shared-tmp, where its clients keep their tickets, since a directory above it is closed to other users")
	add_test(NAME Fake.BusyCpus COMMAND ${skip} "other work took ${busy} % of CPUs 3,4" "sample 1: 0 ${busy} 100" "sample 2: 0 ${busy} 100")
endif()
if("$ENV{FAIL}" STREQUAL "1" AND NOT ZN_SANITIZE AND NOT ZN_PORTABLE)
	add_test(NAME Fake.Fails COMMAND sh -c "echo 'fake_test.cpp:20: Failure'; exit 1")
endif()
get_property(tests DIRECTORY PROPERTY TESTS)
set_tests_properties(${tests} PROPERTIES SKIP_RETURN_CODE 77)
EOF
	(cd "$d" && git init -q && git add -A)
}

# Runs scripts/test in DIR, with at most 120 s for it, its trees where
# they go by default whatever BUILD_ROOT the suite was run with.
run_test_script() { # DIR [NAME=VALUE...]
	d=$1
	shift
	status=0
	(cd "$d" && env PATH="$work/bin:$PATH" BUILD_ROOT="$d/build-check" ZN_FUZZ_SECONDS=1 "$@" \
		timeout 120 bash scripts/test >"$d/out" 2>"$d/err") || status=$?
}

# Every step passes.
p=$work/green
make_project "$p"
run_test_script "$p"
expect green status 0 "$status"
# A reason that quotes its tree's path, as a line of the summary: at most
# 100 characters.
other_user() { # TREE
	printf '  %s: 1 test: user 65534 cannot reach %s/build-check/%s/tests/shared-tmp, where its clients keep their tickets, since a directory above it is closed to other users\n' \
		"$1" "$p" "$1" | awk 'length($0) <= 100 { print; next } { print substr($0, 1, 97) "..." }'
}
expect green stdout "test: formatting: 1 files as .clang-format has them (N s)
test: shell check: 5 scripts, no findings (N s)
test: plain: built with warnings as errors (N s)
test: plain: tests: 3 passed, 4 skipped, 0 failed, of 7 (N s)
test: static analysis: 1 files, no findings (N s)
test: sanitize: built with the sanitizers (N s)
test: sanitize: tests: 2 passed, 5 skipped, 0 failed, of 7 (N s)
test: portable: built with only what POSIX offers (N s)
test: portable: tests: 4 passed, 3 skipped, 0 failed, of 7 (N s)
test: portable: the check finds the POSIX timer in the default build
test: libcxx: built with clang and libc++ (N s)
test: fuzz: built, and zn_atoi for N s: 1234 inputs, zn_atoi_range for N s: 1234 inputs, no failure (N s)
test: skipped: 6 tests, 12 times in the three trees; each with why is in build-check/test.log:
  plain, sanitize, portable: 1 test: needs root, to run the programs as a second user
  plain, sanitize: 1 test: needs three CPUs to choose from, has 2
$(other_user plain)
  plain: 1 test: other work took 37 % of CPUs 3,4
  sanitize: 1 test, for want of strace and valgrind, which cannot watch sanitized programs
$(other_user sanitize)
  sanitize: 1 test: other work took 52 % of CPUs 3,4
  portable: 2 tests, for want of CPU affinity, pidfds or /proc, which this build leaves out
test: all checks passed in N s; everything the steps printed is in build-check/test.log" "$(untimed "$p/out")"
expect green "reasons longer than 100 characters" "" "$(grep -E '^  .{99}' "$p/out" || true)"
expect green stderr "" "$(cat "$p/err")"
reach="user 65534 cannot reach $p/build-check/TREE/tests/shared-tmp, where its clients keep their tickets, since a directory above it is closed to other users"
expect green "skips in the log" "plain: Fake.NeedsRoot: needs root, to run the programs as a second user
plain: Fake.NeedsThreeCpus: needs three CPUs to choose from, has 2
plain: Fake.OtherUser: $(echo "$reach" | sed s/TREE/plain/)
plain: Fake.BusyCpus: other work took 37 % of CPUs 3,4
    sample 1: 0 37 100
    sample 2: 0 37 100
sanitize: Fake.NeedsRoot: needs root, to run the programs as a second user
sanitize: Fake.NeedsThreeCpus: needs three CPUs to choose from, has 2
sanitize: Fake.Valgrind: by design of this build: valgrind cannot run programs built with AddressSanitizer
sanitize: Fake.OtherUser: $(echo "$reach" | sed s/TREE/sanitize/)
sanitize: Fake.BusyCpus: other work took 52 % of CPUs 3,4
    sample 1: 0 52 100
    sample 2: 0 52 100
portable: Fake.NeedsRoot: needs root, to run the programs as a second user
portable: Fake.NeedsThreeCpus: by design of this build: this build has no CPU affinity
portable: Fake.Pidfds: by design of this build: without pidfds the server knows its senders by PID alone" \
	"$(sed -n '/^== the tests that skipped, and why$/,$p' "$p/build-check/test.log" | tail -n +2)"
expect green "what -save-temps left in the portable tree" "./CMakeFiles/server.dir/a.ii
./libzn/CMakeFiles/zn.dir/b.ii" \
	"$(cd "$p/build-check/portable" && find . -name '*.ii' -o -name '*.s' | sort)"

# A source that clang-format would change: the run stops at once.
p=$work/misformatted
make_project "$p"
printf 'int   zn_bad( int a ){return a;}\n' >"$p/srcs/bad.cpp"
(cd "$p" && git add srcs/bad.cpp)
run_test_script "$p"
expect misformatted status 1 "$status"
expect misformatted "its lines" "test: FAILED: formatting (exit status 1, after N s):
test: failed after N s; everything the steps printed is in build-check/test.log" \
	"$(untimed "$p/out" | grep '^test: ')"
expect misformatted "clang-format's complaint" yes \
	"$(grep -q 'srcs/bad.cpp:1:.*code should be clang-formatted' "$p/out" && echo yes || echo no)"
expect misformatted "its last line" "test: failed after N s; everything the steps printed is in build-check/test.log" \
	"$(untimed "$p/out" | tail -n 1)"
expect misformatted "trees made" "" "$(cd "$p/build-check" && find . -mindepth 1 -maxdepth 1 -type d | sed 's|^\./||')"

# A script with a finding: the run stops at once.
p=$work/unquoted
make_project "$p"
# shellcheck disable=SC2016 # the script's own $1, unquoted
printf '#!/bin/sh\necho $1\n' >"$p/tests/unquoted.sh"
(cd "$p" && git add tests/unquoted.sh)
run_test_script "$p"
expect unquoted status 1 "$status"
expect unquoted "its lines" "test: formatting: 1 files as .clang-format has them (N s)
test: FAILED: shell check (exit status 1, after N s):
test: failed after N s; everything the steps printed is in build-check/test.log" \
	"$(untimed "$p/out" | grep '^test: ')"
expect unquoted "shellcheck's finding" yes \
	"$(grep -q 'SC2086' "$p/out" && echo yes || echo no)"
expect unquoted "trees made" "" "$(cd "$p/build-check" && find . -mindepth 1 -maxdepth 1 -type d | sed 's|^\./||')"

# A test that fails: its output, and the run stops at once.
p=$work/failing
make_project "$p"
run_test_script "$p" FAIL=1
expect failing status 1 "$status"
expect failing "its lines" "test: formatting: 1 files as .clang-format has them (N s)
test: shell check: 5 scripts, no findings (N s)
test: plain: built with warnings as errors (N s)
test: FAILED: plain: tests: 3 passed, 4 skipped, 1 failed, of 8, exit status 8 (N s)
---- plain: Fake.Fails
test: failed after N s; everything the steps printed is in build-check/test.log" \
	"$(untimed "$p/out" | grep '^test: \|^---- ')"
expect failing "the test's output" yes \
	"$(grep -q '^fake_test.cpp:20: Failure$' "$p/out" && echo yes || echo no)"
expect failing "trees made" "plain" "$(cd "$p/build-check" && find . -mindepth 1 -maxdepth 1 -type d | sed 's|^\./||')"

[ $failed = 0 ] && rm -rf "$work"
exit $failed
