#ifndef OUTPUT_H
#define OUTPUT_H

// The server's standard output. Writes c; on failure false, and from
// then on the server serves nobody (g_server.write_errno).
bool put_byte(char c);
// The PID line, through the same writer.
bool put_pid_line();

#endif
