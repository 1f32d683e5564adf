#include "Interrupt.h"

#include <unistd.h>

#include <csignal>

namespace tolk {

namespace {

volatile std::sig_atomic_t stopFlag = 0;

void onStopSignal(int) {
    if (stopFlag != 0) {
        static const char message[] = "tolk: interrupted again, leaving at once\n";
        (void)!::write(2, message, sizeof(message) - 1);
        ::_exit(kExitInterrupted);
    }
    stopFlag = 1;
}

}  // namespace

void installStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Restarted system calls: a read in progress finishes or times out as usual, and
    // the flag is looked at after it.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool stopRequested() {
    return stopFlag != 0;
}

void throwIfStopRequested() {
    if (stopRequested()) {
        throw InterruptedError();
    }
}

}  // namespace tolk
