/*
 * Passes MIDI between JACK's process thread and a test thread through two fixed arrays that fill
 * once and never wrap. Each array has one writing thread, which stores the event first and then
 * publishes the higher count with release order; the other side loads that count with acquire and
 * touches only entries below it. The counts survive close, so a reopened client keeps its earlier
 * events.
 */
#include "support/midi/VirtualLaunchpad.h"

#include <jack/midiport.h>

bool VirtualLaunchpad::open(const std::string& clientName, const std::string& ports)
{
    close();
    // With JackNoStartServer the call fails when no server is running instead of launching one.
    client_ = jack_client_open(clientName.c_str(), JackNoStartServer, nullptr);
    if (client_ == nullptr) return false;
    in_ = jack_port_register(client_, (ports + " in").c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    out_ = jack_port_register(client_, (ports + " out").c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (in_ == nullptr || out_ == nullptr ||
        jack_set_process_callback(client_, &VirtualLaunchpad::process, this) != 0 || jack_activate(client_) != 0) {
        close();
        return false;
    }
    return true;
}

void VirtualLaunchpad::close()
{
    if (client_ == nullptr) return;
    // Deactivating first stops the process callback before the client and its ports go away.
    jack_deactivate(client_);
    jack_client_close(client_);
    client_ = nullptr;
    in_ = out_ = nullptr;
}

std::string VirtualLaunchpad::inputPort() const { return in_ ? jack_port_name(in_) : ""; }
std::string VirtualLaunchpad::outputPort() const { return out_ ? jack_port_name(out_) : ""; }

std::vector<VirtualLaunchpad::Event> VirtualLaunchpad::received() const
{
    const std::size_t n = received_.load(std::memory_order_acquire);
    return std::vector<Event>(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(n));
}

std::array<int, 128> VirtualLaunchpad::pads() const
{
    std::array<int, 128> colours;
    colours.fill(-1);
    // The mask drops the MIDI channel, so 0x93 counts as a note-on like 0x90. Later events
    // overwrite earlier ones, and velocity 0 is stored as 0, distinct from the -1 of an untouched
    // note.
    for (const Event& e : received())
        if ((e.status & 0xF0) == 0x90 && e.data1 < 128) colours[e.data1] = e.data2;
    return colours;
}

void VirtualLaunchpad::queue(Event e)
{
    // Relaxed is enough here because only this side writes queued_.
    const std::size_t n = queued_.load(std::memory_order_relaxed);
    if (n >= kCapacity) return;
    outbox_[n] = e;
    queued_.store(n + 1, std::memory_order_release);
}

int VirtualLaunchpad::process(jack_nframes_t frames, void* arg)
{
    auto& self = *static_cast<VirtualLaunchpad*>(arg);
    void* inBuffer = jack_port_get_buffer(self.in_, frames);
    const jack_nframes_t count = jack_midi_get_event_count(inBuffer);
    std::size_t n = self.received_.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, inBuffer, i) != 0) continue;
        // A message that finds the inbox full is counted as odd too, whatever its size.
        if (event.size != 3 || n >= kCapacity) {
            self.odd_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        self.inbox_[n++] = Event{event.buffer[0], event.buffer[1], event.buffer[2]};
    }
    self.received_.store(n, std::memory_order_release);

    void* outBuffer = jack_port_get_buffer(self.out_, frames);
    // JACK requires a MIDI output buffer to be cleared every cycle before anything is written to
    // it.
    jack_midi_clear_buffer(outBuffer);
    std::size_t sent = self.sent_.load(std::memory_order_relaxed);
    const std::size_t queued = self.queued_.load(std::memory_order_acquire);
    // One message per cycle, so a press and its release never share a cycle.
    if (sent < queued) {
        const Event& e = self.outbox_[sent];
        const jack_midi_data_t bytes[3] = {e.status, e.data1, e.data2};
        // A failed write leaves sent unchanged, so the same event is tried again next cycle.
        if (jack_midi_event_write(outBuffer, 0, bytes, 3) == 0) ++sent;
    }
    self.sent_.store(sent, std::memory_order_release);
    return 0;
}
