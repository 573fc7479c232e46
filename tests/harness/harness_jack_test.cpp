// Proves the test environment: a JACK server is reachable and has the dummy driver's ports.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <string>
#include <vector>

TEST(Harness, JackDummyServerHasSixteenCaptureAndEightPlaybackPorts)
{
    jack_status_t status{};
    jack_client_t* client = jack_client_open("harness", JackNoStartServer, &status);
    ASSERT_NE(client, nullptr) << "no JACK server reachable, status " << status;
    EXPECT_EQ(jack_get_sample_rate(client), 48000u);
    EXPECT_EQ(jack_get_buffer_size(client), 128u);

    // JACK returns a null-terminated array of names, or null when nothing matches, which gives an
    // empty list here. The names are copied because the array is released before the lambda
    // returns.
    auto count = [&](unsigned long flags) {
        const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
        std::vector<std::string> names;
        for (int i = 0; ports && ports[i]; ++i) names.emplace_back(ports[i]);
        jack_free(ports);
        return names;
    };
    // Directions are seen from the JACK graph: a capture channel feeds clients, so it is an output
    // port, and a playback channel is an input port.
    auto capture = count(JackPortIsPhysical | JackPortIsOutput);
    auto playback = count(JackPortIsPhysical | JackPortIsInput);
    EXPECT_EQ(capture.size(), 16u);
    EXPECT_EQ(playback.size(), 8u);
    ASSERT_FALSE(capture.empty());
    EXPECT_EQ(capture.front(), "system:capture_1");
    jack_client_close(client);
}
