// The service shell's console: the serial port as standard input, standard
// output and error through a pipe that the task "SerialShellOutput" copies to
// the port (LF sent as CR LF while the CRLF flag is set), and the raw and
// cooked modes the file transfers switch between.
#pragma once

namespace moxshell {

// Sets up the console on the named serial IODevice, runs `session` (the
// interactive part: password, then the loop) and takes the console down
// again. The program's exit status: session's result, or 1 when the console
// could not be set up.
int runSerialShell(const char* deviceName, int (*session)());

int setSerialRawMode();
int setSerialCookedMode();

// The output task's entry and its copy loop (from the pipe's read end to the
// serial descriptor).
void serialShellOutputTask();
int copyPipeToSerial(int from, int to);

}  // namespace moxshell
