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
