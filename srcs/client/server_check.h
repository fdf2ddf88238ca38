#ifndef SERVER_CHECK_H
#define SERVER_CHECK_H

#include "server_process.h"

// Before the first bit (server_check.cpp): 0 when the server can be sent
// to, else the exit status, once the reason is reported.
int check_server(const t_watch *watch);

#endif
