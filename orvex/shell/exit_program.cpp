#include "exit_program.h"

#include "acquisition/recorder_port.h"
#include "platform/text_screen.h"

namespace orvex {

void exitProgram(Program& p, pc::Machine& m) {
    // Closing the window during the wipe must not send the exit command a second time.
    if (p.exiting) pc::endProgram(m, 0);
    p.exiting = true;
    sendRecorderCommand(m, p.currentSettings.comPort, kRecorderExitCommand);
    pc::wipeScreen(m, colourAttribute(p.display, 7, 0));
    pc::setTextColours(m, colour(p.display, 7), colour(p.display, 0));
    pc::endProgram(m, 0);
}

}  // namespace orvex
