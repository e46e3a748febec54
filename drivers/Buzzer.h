// The buzzer: "BuzzerTask" toggles Port A line 20 on every tick of a
// periodic alarm, so a tone of n ticks at f Hz lasts n / f s and sounds at
// f / 2 Hz. One tone at a time; 0 ticks sounds until Buzzer_Stop. Calls
// return 0, 1 when refused, or the kernel's error.
#pragma once

enum { BUZZER_MIN_HZ = 100, BUZZER_MAX_HZ = 8000 };

// Creates the semaphore, the clock and the task; 0 at once when done already.
int Buzzer_Init();
// Starts a tone and returns; Buzzer_Wait ends it for the caller.
int Buzzer_Beep(int frequency, int ticks);
// A tone nobody waits for: it ends by itself.
int Buzzer_BeepNoWait(int frequency, int ticks);
int Buzzer_Wait();
// Ends the current tone at the next tick and waits for it.
int Buzzer_Stop();
void buzzer_task_func();
