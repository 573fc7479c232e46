#include "platform/RtMidiPort.h"

#include "base/Log.h"
#include "platform/JackCallbacks.h"

#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

// Local port names on our own client.
const char* const kInputPortName = "surface in";
const char* const kOutputPortName = "surface out";
constexpr unsigned kRtMidiQueueLimit = 100;

RtMidi::Api apiOf(RtMidiPort::System s)
{
    return s == RtMidiPort::System::Alsa ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK;
}

bool contains(const std::vector<std::string>& v, const std::string& s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

// RtMidi reports through this instead of throwing once the objects exist. It may run on a
// MIDI thread, so it only flags the error and queues the text wait-free.
void onRtMidiError(RtMidiError::Type type, const std::string& text, void* user)
{
    if (type == RtMidiError::DEBUG_WARNING) return;
    static_cast<std::atomic<bool>*>(user)->store(true, std::memory_order_relaxed);
    withCancelHeld([&text] { logFromAudioThread(text.c_str()); });
}

// On the MIDI thread: copy into the source's queue, nothing else.
void onRtMidiMessage(double, std::vector<unsigned char>* message, void* user)
{
    if (message == nullptr) return;
    withCancelHeld([&] { static_cast<MidiInputQueue*>(user)->push(message->data(), message->size()); });
}

void onJackShutdown(void* gone) { static_cast<std::atomic<bool>*>(gone)->store(true); }

// A client without ports that hears when the server goes away and when a client leaves it;
// none when no server answers (never starts one).
jack_client_t* openServerWatch(std::atomic<bool>& gone)
{
    jack_status_t status{};
    jack_client_t* watch = jack_client_open("Lumvara MIDI watch", JackNoStartServer, &status);
    if (watch == nullptr) return nullptr;
    gone.store(false);
    jack_on_shutdown(watch, onJackShutdown, &gone);
    jack_set_client_registration_callback(watch, onJackClientRegistration, nullptr);
    if (jack_activate(watch) != 0) {
        jack_client_close(watch);
        return nullptr;
    }
    return watch;
}

}  // namespace

// ---------------------------------------------------------------------------------------

bool MidiInputQueue::push(const std::uint8_t* bytes, std::size_t size) noexcept
{
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) >= kCapacity) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    slots_[head % kCapacity] = MidiCommand::fromBytes(bytes, size);
    head_.store(head + 1, std::memory_order_release);
    return true;
}

bool MidiInputQueue::pop(MidiCommand& out) noexcept
{
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    out = slots_[tail % kCapacity];
    tail_.store(tail + 1, std::memory_order_release);
    return true;
}

// ---------------------------------------------------------------------------------------

// One source listened to. The queue outlives the RtMidi object that writes into it
// (members go in reverse order).
struct RtMidiPort::Input {
    std::string source;
    MidiInputQueue queue;
    std::unique_ptr<RtMidiIn> in;
};

RtMidiPort::RtMidiPort(Scheduler& scheduler) : RtMidiPort(scheduler, Options{}) {}

RtMidiPort::RtMidiPort(Scheduler& scheduler, Options options) : scheduler_(scheduler), options_(std::move(options))
{
    for (System s : options_.systems)
        if (s != System::None && attach(s, false)) break;
    if (system_ == System::None) {
        logLine("MIDI: no MIDI system could be opened; running without a Launchpad");
        return;
    }
    sources_ = listPorts(false);
    destinations_ = listPorts(true);
    pollTimer_ = scheduler_.scheduleRepeating(options_.pollPeriod, TimerMode::Common, [this] { poll(); });
}

RtMidiPort::~RtMidiPort()
{
    scheduler_.cancel(pollTimer_);
    scheduler_.cancel(drainTimer_);
    detach();
}

void RtMidiPort::detach()
{
    dropInputs([](const Input&) { return true; });
    closeOutput();
    if (output_) closeApart([this] { output_.reset(); });
    if (sourceLister_) closeApart([this] { sourceLister_.reset(); });
    if (watch_ != nullptr) {
        closeApart([this] { jack_client_close(watch_); });
        watch_ = nullptr;
    }
    attached_ = false;
}

void RtMidiPort::closeApart(const std::function<void()>& close)
{
    // Without the watch (ALSA, or no server) there is no JACK client to keep apart.
    closeJackClientApart(close, watch_ != nullptr && !serverGone_.load());
}

void RtMidiPort::dropInputs(const std::function<bool(const Input&)>& drop)
{
    for (std::size_t i = inputs_.size(); i-- > 0;) {
        if (!drop(*inputs_[i])) continue;
        std::unique_ptr<Input> gone = std::move(inputs_[i]);
        inputs_.erase(inputs_.begin() + static_cast<std::ptrdiff_t>(i));
        closeApart([&gone] { gone.reset(); });
    }
}

void RtMidiPort::letGoOfGoneServer()
{
    if (!attached_ || !serverGone_.load()) return;
    logLine("MIDI: the JACK server went away; the MIDI ports are let go");
    detach();
}

bool RtMidiPort::attach(System s, bool quiet)
{
    if (s == System::Alsa) {
        // Without the device node the sequencer cannot open; asking anyway only makes the
        // ALSA library print its own complaint.
        if (::access("/dev/snd/seq", F_OK) != 0) {
            if (!quiet) logLine("MIDI: no ALSA sequencer (/dev/snd/seq is missing); skipped");
            return false;
        }
    } else {
        closeDeadJackClients();
        watch_ = openServerWatch(serverGone_);
        if (watch_ == nullptr) {
            if (!quiet) logLine("MIDI: no JACK server answers for JACK MIDI; skipped");
            return false;
        }
    }
    try {
        auto in = std::make_unique<RtMidiIn>(apiOf(s), options_.clientName, kRtMidiQueueLimit);
        auto out = std::make_unique<RtMidiOut>(apiOf(s), options_.clientName);
        if (in->getCurrentApi() != apiOf(s) || out->getCurrentApi() != apiOf(s)) {
            logLine("MIDI: " + RtMidi::getApiDisplayName(apiOf(s)) + " is not built into RtMidi; skipped");
            detach();
            return false;
        }
        in->setErrorCallback(onRtMidiError, &errorSeen_);
        out->setErrorCallback(onRtMidiError, &errorSeen_);
        // On JACK each RtMidi object is a client of its own that the server wakes every
        // period, sending or not: the watch lists the ports instead, and the output's client
        // exists only while a port of it is open.
        if (s != System::Jack) {
            sourceLister_ = std::move(in);
            output_ = std::move(out);
        } else {
            closeApart([&in] { in.reset(); });
            closeApart([&out] { out.reset(); });
        }
    } catch (const RtMidiError& e) {
        if (!quiet)
            logLine("MIDI: " + RtMidi::getApiDisplayName(apiOf(s)) + " cannot be opened (" + e.getMessage() +
                    "); skipped");
        detach();
        return false;
    }
    system_ = s;
    attached_ = true;
    logLine("MIDI: using " + RtMidi::getApiDisplayName(apiOf(s)));
    return true;
}

std::vector<std::string> RtMidiPort::listPorts(bool destinations)
{
    std::vector<std::string> names;
    if (watch_ != nullptr) {
        // The names RtMidi's JACK objects list: MIDI ports that send (sources) or receive.
        const char** ports =
            jack_get_ports(watch_, nullptr, JACK_DEFAULT_MIDI_TYPE, destinations ? JackPortIsInput : JackPortIsOutput);
        for (int i = 0; ports != nullptr && ports[i] != nullptr; ++i) {
            std::string name = ports[i];
            if (name.rfind(options_.clientName, 0) != 0) names.push_back(std::move(name));
        }
        if (ports != nullptr) jack_free(ports);
        return names;
    }
    RtMidi* lister = destinations ? static_cast<RtMidi*>(output_.get()) : static_cast<RtMidi*>(sourceLister_.get());
    if (lister == nullptr) return names;
    const unsigned count = lister->getPortCount();
    for (unsigned i = 0; i < count; ++i) {
        std::string name = lister->getPortName(i);
        // Our own ports (the client may carry a suffix the server added) are not devices.
        if (name.empty() || name.rfind(options_.clientName, 0) == 0) continue;
        names.push_back(std::move(name));
    }
    return names;
}

void RtMidiPort::poll()
{
    if (system_ == System::None) return;
    letGoOfGoneServer();
    // Once a server answers again, the layer starts over on it.
    if (!attached_ && system_ == System::Jack) attach(System::Jack, true);
    std::vector<std::string> sources = attached_ ? listPorts(false) : std::vector<std::string>{};
    std::vector<std::string> destinations = attached_ ? listPorts(true) : std::vector<std::string>{};
    if (sources == sources_ && destinations == destinations_) return;
    sources_ = std::move(sources);
    destinations_ = std::move(destinations);
    // Ports that went are let go, so one that comes back is opened afresh.
    dropInputs([this](const Input& input) { return !contains(sources_, input.source); });
    if (!outputDestination_.empty() && !contains(destinations_, outputDestination_)) closeOutput();
    updateDrainTimer();
    if (changed_) {
        auto handler = changed_;
        handler();
    }
}

void RtMidiPort::listenTo(const std::vector<std::string>& sources)
{
    dropInputs([&sources](const Input& input) { return !contains(sources, input.source); });
    if (!attached_) return;
    for (const std::string& source : sources) {
        if (std::any_of(inputs_.begin(), inputs_.end(), [&source](const auto& i) { return i->source == source; }))
            continue;
        if (system_ == System::Jack) {
            closeDeadJackClients();
            if (!attached_) break;  // our own clients were of a server that went away
        }
        auto input = std::make_unique<Input>();
        input->source = source;
        try {
            input->in = std::make_unique<RtMidiIn>(apiOf(system_), options_.clientName, kRtMidiQueueLimit);
        } catch (const RtMidiError& e) {
            logLine("MIDI: cannot listen to " + source + " (" + e.getMessage() + ")");
            continue;
        }
        RtMidiIn& in = *input->in;
        in.setErrorCallback(onRtMidiError, &errorSeen_);
        in.ignoreTypes(true, true, true);
        in.setCallback(onRtMidiMessage, &input->queue);
        const unsigned count = in.getPortCount();
        for (unsigned i = 0; i < count && !in.isPortOpen(); ++i)
            if (in.getPortName(i) == source) in.openPort(i, kInputPortName);
        if (!in.isPortOpen()) {
            logLine("MIDI: cannot listen to " + source);
            closeApart([&input] { input.reset(); });
            continue;
        }
        logLine("MIDI: listening to " + source);
        inputs_.push_back(std::move(input));
    }
    updateDrainTimer();
}

std::vector<std::string> RtMidiPort::listening() const
{
    std::vector<std::string> names;
    for (const auto& input : inputs_) names.push_back(input->source);
    return names;
}

void RtMidiPort::closeOutput()
{
    if (output_ && output_->isPortOpen()) output_->closePort();
    outputDestination_.clear();
    if (watch_ != nullptr && output_) closeApart([this] { output_.reset(); });  // JACK: no client woken for nothing
}

bool RtMidiPort::send(const std::string& destination, const std::vector<MidiCommand>& commands)
{
    if (!attached_) return false;
    if (!output_ || outputDestination_ != destination || !output_->isPortOpen()) {
        closeOutput();
        if (!output_) {
            if (watch_ != nullptr) {
                closeDeadJackClients();
                if (!attached_) return false;  // our own clients were of a server that went away
            }
            try {
                output_ = std::make_unique<RtMidiOut>(apiOf(system_), options_.clientName);
            } catch (const RtMidiError& e) {
                logLine("MIDI: cannot send to " + destination + " (" + e.getMessage() + ")");
                return false;
            }
            output_->setErrorCallback(onRtMidiError, &errorSeen_);
        }
        const unsigned count = output_->getPortCount();
        for (unsigned i = 0; i < count && !output_->isPortOpen(); ++i)
            if (output_->getPortName(i) == destination) output_->openPort(i, kOutputPortName);
        if (!output_->isPortOpen()) {
            closeOutput();
            return false;
        }
        outputDestination_ = destination;
        // JACK makes a new connection live at the start of a later cycle; what the output
        // passes on in a cycle before that goes nowhere, and a first repaint would lose its
        // head. Two cycles at most, and only when the port is (re)opened.
        if (watch_ != nullptr) {
            const jack_nframes_t start = jack_last_frame_time(watch_);
            const jack_nframes_t wait = 2 * jack_get_buffer_size(watch_);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (jack_last_frame_time(watch_) - start < wait && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    errorSeen_.store(false, std::memory_order_relaxed);
    // RtMidi takes one message per call; the whole batch goes out before the main thread
    // does anything else.
    for (const MidiCommand& c : commands) {
        const std::vector<std::uint8_t> bytes = c.bytes();
        output_->sendMessage(bytes.data(), bytes.size());
    }
    return !errorSeen_.load(std::memory_order_relaxed);
}

void RtMidiPort::setReceiveHandler(std::function<void(const std::vector<MidiCommand>&)> handler)
{
    receive_ = std::move(handler);
}

void RtMidiPort::setDevicesChangedHandler(std::function<void()> handler) { changed_ = std::move(handler); }

void RtMidiPort::updateDrainTimer()
{
    if (inputs_.empty()) {
        scheduler_.cancel(drainTimer_);
        drainTimer_ = 0;
    } else if (drainTimer_ == 0) {
        drainTimer_ = scheduler_.scheduleRepeating(options_.drainPeriod, TimerMode::Common, [this] { drain(); });
    }
}

void RtMidiPort::drain()
{
    // Take everything first: the handler may change what is listened to.
    std::vector<std::vector<MidiCommand>> batches;
    for (const auto& input : inputs_) {
        std::vector<MidiCommand> batch;
        MidiCommand c;
        while (input->queue.pop(c)) batch.push_back(c);
        if (const std::uint64_t dropped = input->queue.takeDropped())
            logf("MIDI: %llu messages from %s dropped", static_cast<unsigned long long>(dropped),
                 input->source.c_str());
        if (!batch.empty()) batches.push_back(std::move(batch));
    }
    for (const auto& batch : batches)
        if (receive_) receive_(batch);
}
