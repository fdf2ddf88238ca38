#ifndef ALARM_H
#define ALARM_H

// The client's own timer (alarm.cpp): a SIGALRM every every_ms (0:
// none), so that main looks at its bounds while it waits.
void set_alarm(long every_ms);

#endif
