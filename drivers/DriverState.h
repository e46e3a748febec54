// A program that finds itself on a fresh target (a test fixture that brings
// up a new simulated target) makes every driver set itself up again.
#pragma once

// Forgets every driver's handles, tasks and initialised flags without
// touching the target: the objects they named belong to the old target.
void drv_forget_state();
