// MetaTagger: writes an artist and a cover picture into one MP3 or M4A file for
// the process that started it, over the socket it received as standard input.
#include <unistd.h>

#include <csignal>

#include "metadata_service/ServiceDelegate.h"
#include "metadata_service/ServiceListener.h"
#include "metadata_service/ZRTagLib.h"

namespace {

// Sent when the caller went away or gave up waiting: the file being tagged is
// still whole, only the working copy needs to go.
void stop(int signal) {
    ZRTagLib::discardWorkInProgress();
    _exit(128 + signal);
}

}  // namespace

int main() {
    // A caller that vanishes mid-reply must not take the service down with a signal.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = stop;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }

    ServiceDelegate delegate;
    ServiceListener listener = ServiceListener::serviceListener();
    listener.setDelegate(&delegate);
    return listener.resume() ? 0 : 1;
}
