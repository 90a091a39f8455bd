/*
 * Writes a header first, then appends sample blocks and counts their bytes, and at the end settles
 * the header and hands the file over to its target. Whether the sink can seek decides the path: a
 * seekable one has its sizes rewritten, while any other keeps the stream header it began with.
 */
#include "tools/float_wav_file.h"

#include <stdexcept>
#include <system_error>

#include "common/shown_name.h"

namespace sonnarius::tool {

// Eight bytes make one frame: two channels of four-byte floats.
static_assert(FloatWavFile::kMaxDataBytes / 8 <= program::kRecorderFrameLimit,
              "the longest render fits the header the recorder writes");

FloatWavFile::FloatWavFile(std::filesystem::path target, std::uint32_t sampleRate)
    : target_(std::move(target)), rate_(sampleRate), sink_(program::openWavFileSink(target_)) {
    const auto header =
        sink_->seekable() ? program::wavFloatStereoHeader(rate_, 0) : program::wavFloatStereoStreamHeader(rate_);
    if (!sink_->write(header.data(), header.size()))
        throw std::runtime_error("cannot write " + shownName(target_) + ": " + sink_->error());
}

FloatWavFile::~FloatWavFile() {
    // `finished_` is set as the last step of `finish`, so this also runs after a `finish` that
    // threw.
    if (!finished_) sink_->discard();
}

void FloatWavFile::write(std::span<const float> interleaved) {
    const std::uint64_t bytes = interleaved.size_bytes();
    // Checked before anything is written, so a refused block leaves both the data and the count
    // unchanged.
    if (dataBytes_ + bytes > kMaxDataBytes) {
        throw std::runtime_error(shownName(target_) + ": the recording would pass the WAV format's 4 GiB");
    }
    // Little-endian floats, as the machine holds them (x86-64).
    if (!sink_->write(interleaved.data(), bytes))
        throw std::runtime_error("cannot write " + shownName(target_) + ": " + sink_->error());
    // Counted only once the sink has taken the block, so the patched sizes never run ahead of the
    // data.
    dataBytes_ += bytes;
    if (sink_->seekable() && !program::patchWavSizes(*sink_, rate_, dataBytes_ / 8))
        throw std::runtime_error("cannot write " + shownName(target_) + ": " + sink_->error());
}

void FloatWavFile::finish() {
    if (sink_->seekable()) {
        const auto header = program::wavFloatStereoHeader(rate_, dataBytes_ / 8);
        if (!sink_->writeAt(0, header.data(), header.size()))
            throw std::runtime_error("cannot write " + shownName(target_) + ": " + sink_->error());
    }
    if (!sink_->finish()) {
        const std::filesystem::path kept = sink_->keptAt();
        throw std::runtime_error("cannot write " + shownName(target_) + ": " + sink_->error() +
                                 (kept.empty() ? "" : "; the render is kept whole in " + shownName(kept)));
    }
    finished_ = true;
}

}  // namespace sonnarius::tool
