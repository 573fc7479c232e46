#pragma once
// Diagnostics: free-form lines. On the main thread, logLine() writes straight to the sink
// (stderr unless a test installs its own). Audio threads must not do that: they call
// logFromAudioThread(), which copies the text into a fixed wait-free queue; the main
// thread's drainAudioLog() (called by a timer) forwards what was queued to the sink.

#include <functional>
#include <string>

void logLine(const std::string& line);
// printf-style convenience for the main thread.
void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Replaces the sink; an empty function restores stderr. Returns the previous sink.
using LogSink = std::function<void(const std::string&)>;
LogSink setLogSink(LogSink sink);

// Wait-free, allocation-free, callable from any thread (many writers). Long messages are
// cut; when the queue is full the message is dropped and counted.
void logFromAudioThread(const char* message) noexcept;
// Main thread: forwards every queued message to the sink; returns how many it forwarded.
int drainAudioLog();
// Messages dropped because the queue was full since the last drain (reported by the drain).
unsigned droppedAudioLogMessages();
