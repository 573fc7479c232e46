/*
 * Fills the device lists a test starts with and records each request for a monitor output.
 */
#include "support/engine/FakeEngineAudioUnits.h"

HVAudioDevice makeFakeDevice(const std::string& uid, std::int64_t inputs, std::int64_t outputs, double rate)
{
    HVAudioDevice d;
    d.setUID(uid);
    d.setName(uid);
    d.setInputChannelCount(inputs);
    d.setOutputChannelCount(outputs);
    d.setSampleRate(rate);
    return d;
}

FakeEngineAudioUnits::FakeEngineAudioUnits()
{
    // The same "system" device is default for both directions and heads both lists, so looking up
    // a default by UID finds it.
    defaultInput = makeFakeDevice("system", 16, 8);
    defaultOutput = defaultInput;
    inputs = {defaultInput, makeFakeDevice("interface", 64, 0), makeFakeDevice("wide", 80, 0, 96000)};
    outputs = {defaultOutput, makeFakeDevice("monitors", 0, 4)};
}

void FakeEngineAudioUnits::makeMonitorOutput(HVOutputDataSource* source, float sampleRate, const HVAudioDevice& device)
{
    monitorSource = source;
    monitorRate = sampleRate;
    monitorDevice = device;
    // Each new monitor begins stopped with channel -1; only monitorsMade carries over.
    monitorRunning = false;
    monitorChannel = -1;
    ++monitorsMade;
}
