// Ctrl-C in Octave. Octave's signal handler sets octave_signal_caught for
// every signal it catches (a child process ending, SIGUSR1, SIGALRM, ...),
// but counts only an interrupt in octave_interrupt_state. A call stops for
// that alone; other signals wait, as in Octave's own loops, until the host
// handles them after the call. octave_quit() then raises Octave's own
// interrupt, as a built-in function does. Only these two headers go beside
// mex.h (oct.h clashes with it).

#include "host_interrupt.h"
#include "mex.h"
#include "octave-config.h"
#include "quit.h"

namespace {

bool interruptPending(void*) { return octave_interrupt_state > 0; }

}  // namespace

InterruptCheck hostInterruptCheck() { return InterruptCheck{&interruptPending, nullptr}; }

void endInterruptedCall(const char* id, const char* message) {
    octave_quit();
    // Octave did not raise its interrupt: end the call all the same.
    mexErrMsgIdAndTxt(id, "%s", message);
}
