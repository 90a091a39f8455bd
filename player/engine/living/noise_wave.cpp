/*
 * Turns a noise recording on disk into a checked header and then into raw audio bytes. The
 * constructor opens the file, parses its RIFF chunks with the shared sample reader and throws when
 * the noise engine cannot play the format, so a constructed object has passed the check. readAudio
 * later uses the same handle and the offsets found then, writing dataSize bytes, for which the
 * caller provides the room.
 */
#include "player/engine/living/noise_wave.h"
#include "common/shown_name.h"

#include <stdexcept>

#include "player/samples/riff_wave.h"

namespace sonnarius::engine::living {

NoiseWaveFile::NoiseWaveFile(const std::filesystem::path& path) : path_(path) {
    const std::string name = shownName(path);
    if (!file_.open(path, platform::RandomAccessFile::Mode::buffered))
        throw std::runtime_error("cannot open noise sample: " + name + " (" + samples::openFailureText(file_) + ")");
    stamp_ = file_.stamp().value_or(platform::FileStamp{});
    samples::FileRiffBytes bytes(file_, name);
    const samples::RiffWaveInfo info = samples::parseRiffWave(bytes, name, samples::kNoiseWords);
    header_.formatTag = info.formatTag;
    header_.channels = info.channels;
    header_.bitsPerSample = info.bitsPerSample;
    header_.sampleRate = info.sampleRate;
    header_.dataOffset = info.dataOffset;
    header_.dataSize = info.dataSize;
    header_.dataFound = info.hasData;
    for (const samples::SampleLoop& loop : info.loops) header_.loops.push_back({loop.start, loop.end});
    checkNoiseFormat(header_, name);
}

void NoiseWaveFile::readAudio(std::uint8_t* out) const {
    samples::FileRiffBytes bytes(file_, shownName(path_));
    if (!bytes.read(header_.dataOffset, header_.dataSize, out))
        throw std::runtime_error("cannot read " + shownName(path_) + ": it is shorter than when it was opened");
}

void checkNoiseFormat(const NoiseWaveHeader& h, const std::string& name) {
    samples::RiffWaveInfo info;
    info.formatTag = h.formatTag;
    info.channels = h.channels;
    info.bitsPerSample = h.bitsPerSample;
    info.sampleRate = h.sampleRate;
    // A header with all four fields zero counts as having no format chunk; a single field that is
    // set, such as a channel count of 2, makes hasFmt true.
    info.hasFmt = (h.formatTag | h.channels | h.bitsPerSample | h.sampleRate) != 0;
    info.dataSize = h.dataSize;
    info.hasData = h.dataFound;
    samples::checkRecordingFormat(info, name, samples::kNoiseWords);
}

}  // namespace sonnarius::engine::living
