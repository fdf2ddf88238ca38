#ifndef OUTPUT_H
#define OUTPUT_H

// The server's standard output (output.cpp). Writes c; on failure false,
// and from then on the server serves nobody: output_errno, 0 until then,
// says why.
bool put_byte(char c);
// The PID line, through the same writer.
bool put_pid_line();
int output_errno();

#endif
