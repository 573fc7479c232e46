/*
 * Creates a unique temporary directory, fills it with sound files computed sample by sample or
 * with plain text, and deletes it with its contents on destruction. Paths returned by the write
 * methods are therefore valid only while the folder object lives.
 */
#include "support/HVAudio/SoundFiles.h"

#include <sndfile.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

SoundFileFolder::SoundFileFolder()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "lumvara-sound-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl holds the real path afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
}

SoundFileFolder::~SoundFileFolder()
{
    std::error_code ec;
    // The error_code overload reports a failed removal there instead of throwing out of the
    // destructor.
    std::filesystem::remove_all(dir_, ec);
}

std::string SoundFileFolder::write(const std::string& name, int rate, int channels, std::int64_t frames,
                                   const std::function<float(std::int64_t, int)>& sample, int format,
                                   const std::map<std::string, std::string>& tags)
{
    const std::string p = file(name);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format != 0 ? format : (SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error(std::string("cannot write ") + p + ": " + sf_strerror(nullptr));
    for (const auto& [k, v] : tags) {
        // Keys other than "title" and "artist" are stored as the comment.
        const int id = k == "title" ? SF_STR_TITLE : k == "artist" ? SF_STR_ARTIST : SF_STR_COMMENT;
        sf_set_string(f, id, v.c_str());
    }
    std::vector<float> block(std::size_t(4096) * channels);
    for (std::int64_t done = 0; done < frames;) {
        // Written in blocks of up to 4096 frames: 10000 frames go out as 4096, 4096 and 1808.
        const std::int64_t n = std::min<std::int64_t>(4096, frames - done);
        for (std::int64_t i = 0; i < n; ++i) {
            // Samples are interleaved, and the callback gets the frame number within the whole
            // file, not within the block.
            for (int c = 0; c < channels; ++c) block[std::size_t(i) * channels + c] = sample(done + i, c);
        }
        sf_writef_float(f, block.data(), n);
        done += n;
    }
    sf_close(f);
    return p;
}

std::string SoundFileFolder::writeText(const std::string& name, const std::string& text)
{
    const std::string p = file(name);
    // The temporary stream closes at the end of this statement, so the text is flushed before the
    // path is returned.
    std::ofstream(p, std::ios::binary) << text;
    return p;
}
