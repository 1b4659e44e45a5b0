// How many threads the process runs, for tests that show where decoding
// happens. Linux only (the entries of /proc/self/task); -1 elsewhere.
#ifndef TARVOK_TEST_THREAD_COUNT_H
#define TARVOK_TEST_THREAD_COUNT_H

int Process_Thread_Count();

#endif
