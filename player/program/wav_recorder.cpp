#include "player/program/wav_recorder.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "common/realtime.h"
#include "common/shown_name.h"
#include "platform/atomic_file.h"
#include "platform/output_failures.h"
#include "platform/output_file.h"
#include "platform/unfinished_files.h"

namespace sonnarius::program {

namespace {

class FileSink final : public WavSink {
public:
    FileSink(const std::filesystem::path& path, std::string_view what) : asked_(path.string()), path_(path) {
        // A device or a pipe (record=/dev/null) is written as it is: it cannot be replaced, and
        // must never be. A link to a file is written through: the file is replaced, the link stays.
        std::error_code ec;
        const std::filesystem::file_status status = std::filesystem::status(path, ec);
        direct_ = std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
                  !std::filesystem::is_directory(status);
        if (direct_) {
            if (!file_.create(path_))
                throw std::runtime_error("Cannot open WAV recording file " + shownName(path) + ": " + file_.lastError());
            // A pipe, and a terminal, take no write at a position: their header goes out first.
            seekable_ = file_.seekable();
            return;
        }
        if (std::filesystem::path file; platform::replacementFile(path, file).empty()) path_ = file;
        platform::TemporaryFile made;
        if (const std::string error = platform::createTemporaryBeside(path_, platform::NewFileAccess::Shared, made);
            !error.empty())
            throw std::runtime_error("Cannot open WAV recording file " + shownName(path) + ": " + error);
        temporary_ = std::move(made.path);
        file_.adopt(made.descriptor);
        unfinished_.emplace(platform::outputName(what, path), path_, temporary_);
    }
    ~FileSink() override { discard(); }
    bool write(const void* data, std::size_t bytes) override { return file_.write(data, bytes); }
    bool writeAt(std::uint64_t offset, const void* data, std::size_t bytes) override {
        return file_.writeAt(offset, data, bytes);
    }
    bool truncate(std::uint64_t size) override { return file_.truncate(size); }
    bool seekable() const override { return seekable_; }
    bool finish() override {
        const bool synced = file_.sync() || direct_;  // a device need not sync
        if (!file_.close() || !synced) return false;
        if (direct_) return placed_ = true;
        unfinished_.reset();
        moveError_ = platform::moveFileReplacing(temporary_, path_);
        if (!moveError_.empty()) {
            // The recording is whole in its temporary file: kept there and named, never removed;
            // unless that file was removed with its folder while the run played.
            std::error_code ec;
            if (std::filesystem::exists(std::filesystem::symlink_status(temporary_, ec))) {
                kept_ = true;
            } else {
                lost_ = true;
                moveError_ = "the take is lost: its temporary file " + shownName(temporary_) +
                             " was removed while the run played" +
                             (std::filesystem::is_directory(temporary_.parent_path().empty() ? "." : temporary_.parent_path(), ec)
                                  ? ""
                                  : " (its folder is gone)");
            }
            return false;
        }
        placed_ = true;
        return true;
    }
    void discard() override {
        if (placed_ || kept_) return;
        file_.close();
        if (direct_) return;
        unfinished_.reset();
        std::error_code ignored;
        std::filesystem::remove(temporary_, ignored);
    }
    bool keepAside() override {
        if (direct_) return finish();
        // Only a take whose bytes reached the drive is kept: one the drive could not take whole
        // would pass for a whole one.
        const bool synced = file_.sync();
        if (!file_.close() || !synced) {
            moveError_ = "it could not be flushed to the drive: " + file_.lastError();
            discard();
            return false;
        }
        unfinished_.reset();
        kept_ = true;
        std::filesystem::path keptAs;
        // Where it cannot be given a name of its own, it stays whole under its temporary one.
        if (platform::keepRecordingAside(temporary_, path_, keptAs).empty()) temporary_ = std::move(keptAs);
        return true;
    }
    bool growsBeside() const override { return !direct_; }
    std::string error() const override { return moveError_.empty() ? file_.lastError() : moveError_; }
    std::string name() const override { return asked_; }
    std::filesystem::path keptAt() const override {
        return kept_ ? temporary_ : placed_ ? path_ : std::filesystem::path();
    }
    std::filesystem::path lostAt() const override { return lost_ ? temporary_ : std::filesystem::path(); }

private:
    std::string asked_;
    std::filesystem::path path_, temporary_;
    platform::OutputFile file_;
    std::string moveError_;
    bool direct_ = false;
    bool seekable_ = true;
    bool placed_ = false;
    bool kept_ = false;
    bool lost_ = false;
    std::optional<platform::UnfinishedFile> unfinished_;
};

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::unique_ptr<WavSink> openWavFileSink(const std::filesystem::path& path, std::string_view what) {
    return std::make_unique<FileSink>(path, what);
}

std::unique_ptr<WavSink> openStreamSinkEarly(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status) || std::filesystem::is_regular_file(status) ||
        std::filesystem::is_directory(status))
        return nullptr;
    return openWavFileSink(path);
}

std::array<std::uint8_t, kWavHeaderBytes> wavFloatStereoHeader(std::uint32_t sampleRate, std::uint64_t frames) {
    std::array<std::uint8_t, kWavHeaderBytes> h{};
    const auto dataBytes = static_cast<std::uint32_t>(std::min(frames, kRecorderFrameLimit) * 8);
    std::memcpy(h.data(), "RIFF", 4);
    put32(h.data() + 4, 36 + dataBytes);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put32(h.data() + 16, 16);
    put16(h.data() + 20, 3);  // IEEE float
    put16(h.data() + 22, 2);
    put32(h.data() + 24, sampleRate);
    put32(h.data() + 28, sampleRate * 8);
    put16(h.data() + 32, 8);
    put16(h.data() + 34, 32);
    std::memcpy(h.data() + 36, "data", 4);
    put32(h.data() + 40, dataBytes);
    return h;
}

std::array<std::uint8_t, kWavHeaderBytes> wavFloatStereoStreamHeader(std::uint32_t sampleRate) {
    auto h = wavFloatStereoHeader(sampleRate, 0);
    put32(h.data() + 4, 0xFFFFFFFFu);
    put32(h.data() + 40, 0xFFFFFFFFu);
    return h;
}

bool patchWavSizes(WavSink& sink, std::uint32_t sampleRate, std::uint64_t frames) {
    // Both sizes in one write (with the unchanged fields between them): a kill comes before it or
    // after it, never between the RIFF size and the data size.
    const auto header = wavFloatStereoHeader(sampleRate, frames);
    return sink.writeAt(4, header.data() + 4, kWavHeaderBytes - 4);
}

WavRecorder::WavRecorder(std::unique_ptr<WavSink> sink, std::int32_t sampleRate)
    : slots_(kRecorderSlots), sink_(std::move(sink)), sampleRate_(static_cast<std::uint32_t>(sampleRate)) {
    const auto header = sink_->seekable() ? wavFloatStereoHeader(sampleRate_, 0) : wavFloatStereoStreamHeader(sampleRate_);
    if (!sink_->write(header.data(), header.size()))
        throw std::runtime_error("Cannot open WAV recording file " + shownName(sink_->name()) +
                                 ": its header cannot be written: " + sink_->error());
    writer_ = std::thread([this] { writerLoop(); });
}

WavRecorder::~WavRecorder() { finish(); }

void WavRecorder::push(const float* interleaved, std::uint64_t frames) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    while (frames > 0) {
        const auto c = static_cast<std::uint16_t>(std::min<std::uint64_t>(frames, kRecorderSlotFrames));
        const std::uint64_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) >= kRecorderSlots) {
            dropped_.fetch_add(c, std::memory_order_relaxed);
        } else {
            Slot& slot = slots_[head & (kRecorderSlots - 1)];
            std::memcpy(slot.frames.data(), interleaved, std::size_t{c} * 2 * sizeof(float));
            slot.frameCount = c;
            head_.store(head + 1, std::memory_order_release);
        }
        interleaved += std::size_t{c} * 2;
        frames -= c;
    }
}

void WavRecorder::fail(const std::string& text) {
    {
        LockGuard lock(errorMutex_);
        if (!error_.empty()) return;
        error_ = text;
    }
    // Said when it happens (a drive that fills mid-take), not at the run's end.
    platform::reportOutputFailure(outputWords(), text);
}

std::string WavRecorder::outputWords() const {
    const std::string name = sink_->name();
    return name.empty() ? std::string("recording") : platform::outputName("recording", name);
}

void WavRecorder::keepCutTake() {
    result_.cutShort = true;
    const std::string first = writeError();
    if (framesWritten_.load(std::memory_order_relaxed) == 0) {
        sink_->discard();  // nothing was recorded before the failure
        return;
    }
    if (!sink_->keepAside()) {
        platform::reportOutputFailure(outputWords(),
                                      first + "; what was recorded before it could not be kept: " + sink_->error());
        return;
    }
    result_.keptAt = sink_->keptAt();
    // New words for the failure said when it came: where the take is, also among the run's last lines.
    platform::reportOutputFailure(outputWords(), first + "; the " +
                                                     std::to_string(framesWritten_.load(std::memory_order_relaxed)) +
                                                     " frames recorded before it are kept in " +
                                                     shownName(result_.keptAt));
}

std::string WavRecorder::writeError() const {
    LockGuard lock(errorMutex_);
    return error_;
}

void WavRecorder::patchSizes() {
    const std::uint64_t written = framesWritten_.load(std::memory_order_relaxed);
    if (written == sizedFrames_ || failed_ || !sink_->seekable()) return;
    if (!patchWavSizes(*sink_, sampleRate_, written)) {
        failed_ = true;
        fail("WAV recording header update failed: " + sink_->error());
        return;
    }
    sizedFrames_ = written;
}

void WavRecorder::writerLoop() {
    platform::lowerCurrentThreadPriority();
    for (;;) {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire)) {
            // Every flush leaves the header's sizes true of the data written before it, so the
            // file is a whole recording however the run ends (killed, the machine stopped).
            patchSizes();
            if (stopRequested_.load(std::memory_order_acquire)) {
                // The stop may have come after the last look at head.
                if (tail == head_.load(std::memory_order_acquire)) return;
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const Slot& slot = slots_[tail & (kRecorderSlots - 1)];
        const std::uint64_t c = slot.frameCount;
        const std::uint64_t written = framesWritten_.load(std::memory_order_relaxed);
        if (failed_ || written + c > kRecorderFrameLimit) {
            dropped_.fetch_add(c, std::memory_order_relaxed);
        } else if (sink_->write(slot.frames.data(), c * 2 * sizeof(float))) {
            framesWritten_.store(written + c, std::memory_order_relaxed);
        } else {
            // A full disk: keep the file valid up to the last whole block and record nothing more.
            failed_ = true;
            fail("WAV recording write failed: " + sink_->error());
            dropped_.fetch_add(c, std::memory_order_relaxed);
            sink_->truncate(kWavHeaderBytes + written * 8);
        }
        tail_.store(tail + 1, std::memory_order_release);
    }
}

WavRecordingResult WavRecorder::finish() {
    if (finished_) return result_;
    finished_ = true;
    if (writer_.joinable()) {
        stopRequested_.store(true, std::memory_order_release);
        writer_.join();
    }
    result_.framesWritten = framesWritten_.load(std::memory_order_relaxed);
    result_.droppedFrames = dropped_.load(std::memory_order_relaxed);
    if (result_.framesWritten == 0 && writeError().empty()) {
        // Nothing was played: an empty file would only stand in the way of the one the path held.
        sink_->discard();
        result_.discarded = true;
        return result_;
    }
    if (sink_->seekable() && !patchWavSizes(*sink_, sampleRate_, framesWritten_.load(std::memory_order_relaxed)))
        fail("WAV recording header update failed: " + sink_->error());
    if (!writeError().empty() && sink_->growsBeside()) {
        // Cut short: the path keeps the file it held (an earlier take), which a part of this one
        // must never replace.
        keepCutTake();
    } else if (!sink_->finish()) {
        fail("WAV recording could not be completed: " + sink_->error());
        const std::filesystem::path kept = sink_->keptAt();
        if (!kept.empty() && kept.string() != sink_->name()) result_.keptAt = kept;
        result_.lostAt = sink_->lostAt();
    }
    result_.framesWritten = framesWritten_.load(std::memory_order_relaxed);
    result_.droppedFrames = dropped_.load(std::memory_order_relaxed);
    result_.error = writeError();
    return result_;
}

std::unique_ptr<WavRecorder> makeWavRecorder(const std::filesystem::path& path, std::int32_t sampleRate) {
    return std::make_unique<WavRecorder>(openWavFileSink(path), sampleRate);
}

}  // namespace sonnarius::program
