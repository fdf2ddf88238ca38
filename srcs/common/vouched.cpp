/*
 * Both must hold: a code the kernel sets, and a positive PID.
 */
#include "vouched.h"

#include "zn_config.h"

bool vouched_for(const siginfo_t *info)
{
	bool kernel = info->si_code == SI_USER;
#if ZN_HAVE_SI_TKILL
	kernel = kernel || info->si_code == SI_TKILL;
#endif
	return kernel && info->si_pid > 0;
}
