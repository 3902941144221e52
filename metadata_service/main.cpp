// MetaTagger: writes an artist and a cover picture into one MP3 or M4A file for
// the process that started it, over the socket it received as standard input.
#include <csignal>

#include "metadata_service/ServiceDelegate.h"
#include "metadata_service/ServiceListener.h"

int main() {
    // A caller that vanishes mid-reply must not take the service down with a signal.
    std::signal(SIGPIPE, SIG_IGN);
    ServiceDelegate delegate;
    ServiceListener listener = ServiceListener::serviceListener();
    listener.setDelegate(&delegate);
    return listener.resume() ? 0 : 1;
}
