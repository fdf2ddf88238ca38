#ifndef ANCESTORS_H
#define ANCESTORS_H

#include <sys/types.h>

// Whether the process that /proc shows as shown started this client, or
// started one of the processes that did (ancestors.cpp): the PPid chain
// of this client's own /proc entry, read upwards. false where /proc
// cannot tell, and always without /proc (ancestors_none.cpp).
bool proc_ancestor(pid_t shown);

#endif
