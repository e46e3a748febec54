// The I/O filter: connects a started program's console to the shell's
// console through a socket pair. Two tasks copy with routines the caller
// gives: "InTask" from the console to the pair (then "quit\n" when its copy
// ends), "OutTask" from the pair to the console.
#pragma once

#include <cstdio>

namespace moxshell {

// Copies from one stream to the other until the input ends; its result is
// not used.
typedef int (*IoCopyRoutine)(FILE* from, FILE* to);

struct IoFilter;

// The pair is of the console's kind: of the shell's own descriptors
// (posixfd) when the console is one, so that the program's end can stand in
// for descriptors 0, 1 and 2; else the host's.
// 0 with the filter and the program's end of the pair (the filter's: it
// closes it at the stop); 142 for a null
// argument, 161 when the record cannot be allocated, 1 when the pair, a
// stream or a task cannot be made (everything undone).
int startIoFilter(IoFilter** filter, int* programFd, int consoleFd, IoCopyRoutine copyIn, IoCopyRoutine copyOut);
// Ends both copies and releases the filter: both tasks are halted (their
// reads end within a short slice, the one that waits for console input
// included) and waited for, then the streams and both ends of the pair are
// closed. 142 for null.
int stopIoFilter(IoFilter* filter);

}  // namespace moxshell
