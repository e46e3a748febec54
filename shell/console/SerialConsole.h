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

// Raw: LF goes out unchanged and a received CR stays CR; cooked (the
// start): LF goes out as CR LF and a received CR reads as LF. -1 when the
// port's attributes cannot be read, else the result of writing them back.
int setSerialRawMode();
int setSerialCookedMode();

// Gives the shell framework's loop the console's line editor (over
// descriptors 0 and 1) as its line reader; the other hooks stay as they are.
void installConsoleLineInput();

// The output task's entry and its copy loop (from the pipe's read end to the
// serial descriptor).
void serialShellOutputTask();
int copyPipeToSerial(int from, int to);

}  // namespace moxshell
