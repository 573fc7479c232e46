#pragma once
// Sound files that tests make themselves with libsndfile, in a temporary folder that is
// removed with the object.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class SoundFileFolder {
public:
    SoundFileFolder();
    ~SoundFileFolder();
    SoundFileFolder(const SoundFileFolder&) = delete;
    SoundFileFolder& operator=(const SoundFileFolder&) = delete;

    const std::string& path() const { return dir_; }
    std::string file(const std::string& name) const { return dir_ + "/" + name; }

    // Writes `frames` frames of `channels` channels at `rate`; sample(frame, channel) gives
    // each value. `format` is a libsndfile format (default: WAV, 32-bit float). Tags go in as
    // the file's strings (keys "title", "artist", "comment"). Returns the path.
    std::string write(const std::string& name, int rate, int channels, std::int64_t frames,
                      const std::function<float(std::int64_t frame, int channel)>& sample, int format = 0,
                      const std::map<std::string, std::string>& tags = {});
    // Writes bytes that are not audio. Returns the path.
    std::string writeText(const std::string& name, const std::string& text);

private:
    std::string dir_;
};
