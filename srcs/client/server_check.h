#ifndef SERVER_CHECK_H
#define SERVER_CHECK_H

#include "server_process.h"

// Before the first bit (server_check.cpp): 0 when the server, watched
// with open_errno (watch_server), can be sent msg, else the exit status,
// once the reason is reported.
int check_server(int open_errno, const char *msg);

#endif
