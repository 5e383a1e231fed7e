/*
 * Turns the first stop signal into a stored signal number and a byte in a non-blocking pipe, so
 * that both running code and a sleeping poll() can notice it.
 */
#include "platform/stop_request.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace pc {
namespace {

volatile std::sig_atomic_t requestedBy = 0;
int wakeRead = -1;
int wakeWrite = -1;

extern "C" void onStopSignal(int signal) {
    if (requestedBy != 0) {
        // The orderly way out is already running and the user insists.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        // The signal is blocked while its own handler runs, so the raised one strikes on this
        // return.
        return;
    }
    requestedBy = signal;
    // write() may change errno under the interrupted code.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeWrite, &byte, 1);
    errno = saved;
}

}  // namespace

bool installStopSignals() {
    if (wakeRead >= 0) return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    // Both ends are stored before any handler is installed, which therefore finds a valid
    // descriptor.
    wakeRead = fds[0];
    wakeWrite = fds[1];
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
    return true;
}

bool stopRequested() {
    return requestedBy != 0;
}

int stopSignal() {
    return requestedBy;
}

int stopWakeDescriptor() {
    return wakeRead;
}

}  // namespace pc
