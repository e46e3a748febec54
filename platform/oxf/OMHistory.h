// History of one composite state: the sub-state that was active when the
// composite was last left. Deep history keeps one of these per nested
// composite and resumes each level in turn.
//
//   on leaving Run:            runHistory.setLastState(Run_subState);
//   entering Run by history:   switch (runHistory.resume()) { case Measuring: ...; case 0: break; }
#pragma once

#include "platform/oxf/OMStateWord.h"

class OMHistory {
public:
    // The text the framework writes to its error output when a composite is
    // entered by history before it was ever left.
    static constexpr const char* NoLastStateText = "\nInternal Error - No last state in history\n\n";

    void setLastState(int state) { last_ = state; }
    int getLastState() const { return last_; }
    bool hasLastState() const { return last_ != 0; }
    void clear() { last_ = 0; }

    // The state to enter again; 0 (enter nothing) after writing the internal
    // error to the framework's error output when there is no last state.
    int resume() const;

private:
    OMStateWord last_{0};
};
