# What the system offers beyond POSIX, found by trying rather than by the
# name of the operating system. Each facility found becomes a ZN_HAVE_*
# definition in the generated zn_config.h; the programs fall back to plain
# POSIX where one is missing. ZN_PORTABLE turns every one of them off, so
# that the fallbacks can be built and tested on a system that has them.
include(CheckSymbolExists)

option(ZN_PORTABLE "Use only POSIX facilities: no POSIX timers, pidfds, SI_TKILL, /proc or CPU affinity" OFF)

# Both programs take their signals with sigwaitinfo and sigtimedwait,
# which POSIX has had since 2001 but macOS and OpenBSD lack: there is no
# other way to take a signal with its sender and no handler.
check_symbol_exists(sigwaitinfo "signal.h" zn_have_sigwaitinfo)
check_symbol_exists(sigtimedwait "signal.h" zn_have_sigtimedwait)
if(NOT zn_have_sigwaitinfo OR NOT zn_have_sigtimedwait)
	message(FATAL_ERROR "zn: this system lacks sigwaitinfo or sigtimedwait, which both programs need")
endif()

if(ZN_PORTABLE)
	foreach(have ZN_HAVE_TIMER_CREATE ZN_HAVE_PIDFD ZN_HAVE_SI_TKILL ZN_HAVE_PROC ZN_HAVE_CPU_AFFINITY)
		set(${have} OFF)
	endforeach()
else()
	# POSIX timers, with their own signal: missing on macOS.
	set(CMAKE_REQUIRED_LIBRARIES rt)
	check_symbol_exists(timer_create "time.h" ZN_HAVE_TIMER_CREATE)
	unset(CMAKE_REQUIRED_LIBRARIES)
	# Process file descriptors, through syscall(2): Linux 5.3 and later.
	check_symbol_exists(SYS_pidfd_open "sys/syscall.h" zn_have_pidfd_open)
	check_symbol_exists(SYS_pidfd_send_signal "sys/syscall.h" zn_have_pidfd_send_signal)
	if(zn_have_pidfd_open AND zn_have_pidfd_send_signal)
		set(ZN_HAVE_PIDFD ON)
	else()
		set(ZN_HAVE_PIDFD OFF)
	endif()
	# The si_code of a signal sent with tkill/tgkill: Linux.
	check_symbol_exists(SI_TKILL "signal.h" ZN_HAVE_SI_TKILL)
	# A process's own CPU and the set it may run on, for itself and for
	# another process: Linux.
	check_symbol_exists(sched_getcpu "sched.h" zn_have_sched_getcpu)
	check_symbol_exists(sched_setaffinity "sched.h" zn_have_sched_setaffinity)
	check_symbol_exists(CPU_SET "sched.h" zn_have_cpu_set)
	if(zn_have_sched_getcpu AND zn_have_sched_setaffinity AND zn_have_cpu_set)
		set(ZN_HAVE_CPU_AFFINITY ON)
	else()
		set(ZN_HAVE_CPU_AFFINITY OFF)
	endif()
	# A process file system with each process's status.
	if(EXISTS /proc/self/status)
		set(ZN_HAVE_PROC ON)
	else()
		set(ZN_HAVE_PROC OFF)
	endif()
endif()

configure_file(${PROJECT_SOURCE_DIR}/cmake/zn_config.h.in ${PROJECT_BINARY_DIR}/zn_config.h)
message(STATUS "zn: POSIX timers ${ZN_HAVE_TIMER_CREATE}, pidfds ${ZN_HAVE_PIDFD}, SI_TKILL ${ZN_HAVE_SI_TKILL}, /proc ${ZN_HAVE_PROC}, CPU affinity ${ZN_HAVE_CPU_AFFINITY}")
