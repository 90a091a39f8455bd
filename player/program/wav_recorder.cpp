#include "player/program/wav_recorder.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "common/number_text.h"
#include "common/realtime.h"
#include "common/shown_name.h"
#include "platform/atomic_file.h"
#include "platform/output_failures.h"
#include "platform/output_file.h"
#include "platform/stream_or_file.h"
#include "platform/unfinished_files.h"

namespace sonnarius::program {

namespace {

class FileSink final : public WavSink {
public:
    FileSink(const std::filesystem::path& path, std::string_view what) : asked_(path.string()), path_(path) {
        // A device or a pipe (record=/dev/null) is written as it is: it cannot be replaced, and
        // must never be; the one the start's check opened is taken as it held it. A link to a
        // file is written through: the file is replaced, the link stays.
        platform::StreamTarget stream = platform::openStreamTarget(path, true);
        if (!stream.error.empty()) throw std::runtime_error("Cannot open WAV recording file " + shownName(path) + ": " + stream.error);
        if (stream.descriptor >= 0) {
            direct_ = true;
            file_.adopt(stream.descriptor, path.string());
            // A pipe, and a terminal, take no write at a position: their header goes out first.
            seekable_ = file_.seekable();
            return;
        }
        platform::TemporaryFile made;
        std::filesystem::path file;
        if (const std::string error = platform::beginReplacement(path, platform::OutputOptions{}, file, made); !error.empty())
            throw std::runtime_error("Cannot open WAV recording file " + shownName(path) + ": " + error);
        path_ = std::move(file);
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

// "11.20 s", "3 ms": a stretch of the take (a frame or more is at least a millisecond).
std::string secondsText(std::uint64_t frames, std::uint32_t sampleRate) {
    const std::uint64_t rate = std::max<std::uint32_t>(sampleRate, 1);
    if (frames >= rate) return formatFixed(static_cast<double>(frames) / static_cast<double>(rate), 2) + " s";
    return std::to_string(std::max<std::uint64_t>((frames * 1000 + rate / 2) / rate, frames > 0 ? 1 : 0)) + " ms";
}

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::string takeTimeText(std::uint64_t frames, std::uint32_t sampleRate) {
    const std::uint64_t rate = std::max<std::uint32_t>(sampleRate, 1);
    // In milliseconds, rounded down: a gap is found where the editor shows its first frame.
    const std::uint64_t ms = frames * 1000 / rate;
    const std::uint64_t seconds = ms / 1000;
    const auto two = [](std::uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    std::string text = seconds >= 3600 ? std::to_string(seconds / 3600) + ":" + two(seconds / 60 % 60)
                                       : std::to_string(seconds / 60);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, "%03u", static_cast<unsigned>(ms % 1000));
    return text + ":" + two(seconds % 60) + "." + fraction;
}

std::string recordingGapsText(const std::vector<RecordingGap>& gaps, std::uint32_t sampleRate, std::size_t listed) {
    if (gaps.empty()) return {};
    std::uint64_t silent = 0;
    for (const RecordingGap& gap : gaps) silent += gap.frames;
    std::string text = "the recorder could not keep up: ";
    if (gaps.size() == 1)
        return text + secondsText(gaps[0].frames, sampleRate) + " from " + takeTimeText(gaps[0].start, sampleRate) +
               " are silence in the take";
    text += secondsText(silent, sampleRate) + " in " + std::to_string(gaps.size()) + " gaps are silence in the take:";
    for (std::size_t i = 0; i < gaps.size() && i < listed; ++i)
        text += std::string(i == 0 ? " " : ", ") + secondsText(gaps[i].frames, sampleRate) + " from " +
                takeTimeText(gaps[i].start, sampleRate);
    if (gaps.size() > listed) text += " and " + std::to_string(gaps.size() - listed) + " more";
    return text;
}

std::unique_ptr<WavSink> openWavFileSink(const std::filesystem::path& path, std::string_view what) {
    return std::make_unique<FileSink>(path, what);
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
    std::uint64_t played = played_.load(std::memory_order_relaxed);
    while (frames > 0) {
        const auto c = static_cast<std::uint16_t>(std::min<std::uint64_t>(frames, kRecorderSlotFrames));
        const std::uint64_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) >= kRecorderSlots) {
            // The writer fills their place with silence when it meets the next slot (or the end).
            lost_.fetch_add(c, std::memory_order_relaxed);
        } else {
            Slot& slot = slots_[head & (kRecorderSlots - 1)];
            std::memcpy(slot.frames.data(), interleaved, std::size_t{c} * 2 * sizeof(float));
            slot.firstFrame = played;
            slot.frameCount = c;
            head_.store(head + 1, std::memory_order_release);
        }
        played += c;
        interleaved += std::size_t{c} * 2;
        frames -= c;
    }
    played_.store(played, std::memory_order_release);
}

void WavRecorder::fail(const std::string& text) {
    {
        LockGuard lock(errorMutex_);
        if (!error_.empty()) return;
        error_ = text;
    }
    // Said when it happens (a drive that fills mid-take), not at the run's end; with the gaps
    // before it, whose words it takes the place of.
    platform::reportOutputFailure(outputWords(), withGaps(text));
}

std::string WavRecorder::withGaps(const std::string& text) const {
    return gaps_.empty() ? text : text + "; before it, " + recordingGapsText(gaps_, sampleRate_);
}

void WavRecorder::reportGaps(bool sayNow) {
    if (gaps_.empty()) return;
    if (!sayNow) {
        // The whole list for the run's last lines; each gap was said when the writer met it.
        if (writeError().empty()) platform::recountOutputFailure(outputWords(), recordingGapsText(gaps_, sampleRate_));
        return;
    }
    const RecordingGap& last = gaps_.back();
    std::string words = "the recorder could not keep up: " + secondsText(last.frames, sampleRate_) + " from " +
                        takeTimeText(last.start, sampleRate_) + " are silence in the take";
    if (gaps_.size() > 1)
        words += " (gap " + std::to_string(gaps_.size()) + ", " + secondsText(silent_, sampleRate_) + " in all)";
    platform::reportOutputFailure(outputWords(), words);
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
                                      withGaps(first) + "; what was recorded before it could not be kept: " +
                                          sink_->error());
        return;
    }
    result_.keptAt = sink_->keptAt();
    // New words for the failure said when it came: where the take is, also among the run's last lines.
    platform::reportOutputFailure(outputWords(), withGaps(first) + "; the " +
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

bool WavRecorder::append(const float* data, std::uint64_t frames) {
    while (frames > 0) {
        const std::uint64_t c = std::min<std::uint64_t>(frames, kRecorderSlotFrames);
        const std::uint64_t written = framesWritten_.load(std::memory_order_relaxed);
        if (failed_ || written + c > kRecorderFrameLimit) {
            dropped_.fetch_add(frames, std::memory_order_relaxed);
            return !failed_;
        }
        if (!sink_->write(data != nullptr ? data : silence_.data(), c * 2 * sizeof(float))) {
            // A full disk: keep the file valid up to the last whole block and record nothing more.
            failed_ = true;
            fail("WAV recording write failed: " + sink_->error());
            dropped_.fetch_add(frames, std::memory_order_relaxed);
            sink_->truncate(kWavHeaderBytes + written * 8);
            return false;
        }
        framesWritten_.store(written + c, std::memory_order_relaxed);
        if (data != nullptr) data += c * 2;
        frames -= c;
    }
    return true;
}

void WavRecorder::fillUpTo(std::uint64_t frame) {
    if (frame <= accounted_) return;
    const RecordingGap gap{accounted_, frame - accounted_};
    accounted_ = frame;
    const std::uint64_t before = framesWritten_.load(std::memory_order_relaxed);
    append(nullptr, gap.frames);
    // Past the limit, or after a failed write, nothing of it is in the file: dropped, no gap.
    const std::uint64_t silent = framesWritten_.load(std::memory_order_relaxed) - before;
    if (silent == 0) return;
    silent_ += silent;
    gaps_.push_back({gap.start, silent});
    reportGaps(true);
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
                if (tail != head_.load(std::memory_order_acquire)) continue;
                // Frames lost after the last slot: the take still lasts as long as the play.
                fillUpTo(played_.load(std::memory_order_acquire));
                patchSizes();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const Slot& slot = slots_[tail & (kRecorderSlots - 1)];
        fillUpTo(slot.firstFrame);
        append(slot.frames.data(), slot.frameCount);
        accounted_ = slot.firstFrame + slot.frameCount;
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
    result_.sampleRate = sampleRate_;
    result_.framesWritten = framesWritten_.load(std::memory_order_relaxed);
    result_.droppedFrames = dropped_.load(std::memory_order_relaxed);
    result_.silentFrames = silent_;
    result_.gaps = gaps_;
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
    reportGaps(false);
    result_.framesWritten = framesWritten_.load(std::memory_order_relaxed);
    result_.droppedFrames = dropped_.load(std::memory_order_relaxed);
    result_.error = writeError();
    return result_;
}

std::unique_ptr<WavRecorder> makeWavRecorder(const std::filesystem::path& path, std::int32_t sampleRate) {
    return std::make_unique<WavRecorder>(openWavFileSink(path), sampleRate);
}

}  // namespace sonnarius::program
