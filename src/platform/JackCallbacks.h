#pragma once
// The JACK library stops its threads by asynchronous cancellation when a client is
// deactivated or closed, also while a late process callback is still running. A cancel that
// lands inside our code unwinds through noexcept functions and ends the program ("terminate
// called without an active exception"). So every callback the library (or RtMidi on the
// library's threads) makes into our code runs its body through withCancelHeld: a cancel
// asked for meanwhile takes effect as the body returns, in library code.

#include <pthread.h>

template <class F> void withCancelHeld(F&& body)
{
    int old = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    body();
    pthread_setcancelstate(old, nullptr);  // may act on a pending cancel: this frame unwinds
}
