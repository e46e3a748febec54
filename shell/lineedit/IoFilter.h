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

// 0 with the filter and the program's end of the pair; 142 for a null
// argument, 161 when the record cannot be allocated, 1 when the pair, a
// stream or a task cannot be made (everything undone).
int startIoFilter(IoFilter** filter, int* programFd, int consoleFd, IoCopyRoutine copyIn, IoCopyRoutine copyOut);
// Ends both copies and releases the filter: the pair is shut down, which
// ends "OutTask" at once; "InTask", when it waits for console input, ends
// at the next byte or the end of the console's input and frees the record
// then. 142 for null.
int stopIoFilter(IoFilter* filter);

}  // namespace moxshell
