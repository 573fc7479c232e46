#pragma once
// The JACK library keeps one state for the whole process: once one of its clients has heard
// its server go away, the next client opened anywhere in the process (also an open that
// fails) makes the library close and free every client still open, and an owner that closes
// its client after that crashes inside the library. So every part of the program that owns
// JACK clients registers here how it closes its clients whose server went away, and runs
// closeDeadJackClients() before it opens a client. Main thread only.

#include <functional>

class DeadJackClientCloser {
public:
    // `closeDead` closes the owner's clients whose server went away (and only those).
    explicit DeadJackClientCloser(std::function<void()> closeDead);
    ~DeadJackClientCloser();
    DeadJackClientCloser(const DeadJackClientCloser&) = delete;
    DeadJackClientCloser& operator=(const DeadJackClientCloser&) = delete;

private:
    int id_;
};

// Runs every registered closer; call before every jack_client_open.
void closeDeadJackClients();

// The library tells the remaining clients of every client that leaves the server, each on its
// own thread and without waiting for them; a client closed while its thread still handles such
// a message leaves a lock of the library taken for good, and the next open or close anywhere in
// the process hangs. So every close of a client whose server still runs goes through
// closeJackClientApart, which keeps a gap after the process's last close and after any client
// was last heard leaving. Clients hear departures through onJackClientRegistration (install it
// with jack_set_client_registration_callback); it may run on any thread.
void onJackClientRegistration(const char* name, int registered, void* unused);
// Runs `close` (which closes one or more clients) once the gap has passed; without waiting when
// the server is gone (no client is told anything then).
void closeJackClientApart(const std::function<void()>& close, bool serverRuns);
