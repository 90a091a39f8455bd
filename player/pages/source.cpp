/*
 * Holds one recording as a table of pages that are requested, loaded and evicted one by one.
 * Construction takes the layout from a container entry, a cached header or the RIFF parse,
 * attaches a reader where there is one, then builds the page tables and loads the initial pages,
 * unless frames come from decoded blocks or the loading is deferred. Later, claim moves a page
 * from Absent to Requested, a load ends in Resident, a failed read returns Queued to Absent, and
 * evictPage passes through Evicting. Loads and evictions change the page pointers under the mutex;
 * readers are covered by the in-flight count.
 */
#include "player/pages/source.h"
#include "common/shown_name.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/fnv1a.h"
#include "common/mutex.h"
#include "common/pcm24.h"
#include "platform/hmac_sha256.h"
#include "platform/page_memory.h"
#include "platform/random_access_file.h"
#include "platform/regular_file.h"
#include "platform/system_error.h"
#include "player/base/memory_ran_out.h"
#include "player/pages/chunk_region.h"
#include "player/pages/initial_pages.h"
#include "player/pages/page_read_buffer.h"
#include "player/pages/request_ring.h"
#include "player/pages/source_shared.h"
#include "player/pages/stream_counters.h"
#include "player/pages/stream_options.h"
#include "player/samples/riff_wave.h"
#include "player/samples/sample_read_options.h"
#include "player/samples/sample_reader.h"
#include "player/samples/wave_format_text.h"
#include "player/samples/wax_read_stats.h"

namespace sonnarius::snstream {
namespace {

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The bytes of a page buffer past the recording read as zeros. A short page (the last one, and
// the only one of a recording shorter than a page) keeps only the system pages it uses
// (keptPageBytes): the rest is given back, so a 0.1 s release holds about 38 KiB instead of a
// whole 128 KiB buffer.
void zeroPageTail(void* buffer, std::size_t used, std::size_t total) {
    // The memset relies on kept being at least used; a smaller value would wrap the unsigned
    // length.
    const std::size_t kept = keptPageBytes(used, total);
    std::memset(static_cast<std::uint8_t*>(buffer) + used, 0, kept - used);
    if (kept < total) platform::discardBackedRange(buffer, kept, total - kept);
}

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

template <class T>
std::unique_ptr<std::atomic<T>[]> makeTable(std::uint64_t n) {
    // Relaxed stores are enough here: no other thread can see the table until it has been returned
    // and shared.
    auto t = std::unique_ptr<std::atomic<T>[]>(new std::atomic<T>[n]);
    for (std::uint64_t i = 0; i < n; ++i) t[i].store(T{}, std::memory_order_relaxed);
    return t;
}

// A failed exchange reloads cur, so the loop ends as soon as another thread has stored a value as
// low or lower. The entry can never rise through this function.
void lowerAtomic(std::atomic<std::uint8_t>& a, std::uint8_t value) {
    std::uint8_t cur = a.load(std::memory_order_relaxed);
    while (value < cur && !a.compare_exchange_weak(cur, value, std::memory_order_relaxed)) {}
}

// The three figures are updated one after the other, so a concurrent reader may see the new count
// beside the old sum.
void addWait(std::atomic<std::uint64_t>& count, std::atomic<std::uint64_t>& sum, std::atomic<std::uint64_t>& max,
             std::uint64_t ms) {
    count.fetch_add(1, std::memory_order_relaxed);
    sum.fetch_add(ms, std::memory_order_relaxed);
    raiseMax(max, ms);
}

}  // namespace

// Sends the request without touching the page's state or the requests counter, unlike
// Source::push.
void pushSourceRequest(Source* source, std::uint64_t page) {
    if (!streamSettings().ioQueueDirect) return;
    sourceRequestRing().push(source, page);
}

// The index counts samples across the channels, not frames: in a stereo page, frame 5 on the right
// is sample 11, at byte 33 when packed to 24 bits.
float decodePcm24Sample(const void* data, std::uint64_t index, bool pcm24) {
    if (!pcm24) return static_cast<const float*>(data)[index];
    return pcm24Sample(static_cast<const std::uint8_t*>(data) + 3 * index);
}

std::uint64_t Source::nextStreamUseStampForSource() { return nextStreamUseStamp(); }

namespace {
// Ids start at 1, so 0 can stand for no Source.
std::uint64_t nextSourceId() {
    static std::atomic<std::uint64_t> last{0};  // a process-wide sequence, not state: ids only need to differ
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}
}  // namespace

// The order of the steps matters: the layout comes first, since the reader is checked against it,
// and the page work comes last, since it uses all the fields set before. Every failure is thrown,
// so a Source that exists has passed its checks.
Source::Source(const std::filesystem::path& path, bool isMain, bool deferReleasePages, bool keepEntryResident)
    : path_(path), id_(nextSourceId()), isMain_(isMain), cache_(&installedSourceShared()) {
    const std::string text = path.string();
    pathHash_ = fnv1a64(text);
    pcm24_ = streamSettings().cacheFormatPcm24;
    if (!isMain_) {
        // The direct parent folder alone decides, with exact letter case. RTr and RTr2 share index
        // 0 with R0; a release in any other folder keeps the member's initial value, and the
        // per-release counters leave out a negative one.
        const std::string folder = path.parent_path().filename().string();
        static const char* names[] = {"R0", "R1", "R2", "RTr", "RTr2"};
        static const int indexes[] = {0, 1, 2, 0, 0};
        for (int i = 0; i < 5; ++i)
            if (folder == names[i]) {
                releaseIndex_ = indexes[i];
                break;
            }
    }
    // Walks from the file's folder up to the root, so the nearest matching name wins, in any
    // letter case: Rear/Close/a.wav gives 0, not 2.
    for (auto dir = path.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        const std::string name = lowerAscii(dir.filename().string());
        if (name == "close") {
            perspective_ = 0;
            break;
        }
        if (name == "mid") {
            perspective_ = 1;
            break;
        }
        if (name == "rear") {
            perspective_ = 2;
            break;
        }
        // A root directory is its own parent, so without this test an absolute path with no match
        // would loop for ever.
        if (dir == dir.parent_path()) break;
    }
    SourceHooks& hooks = cache_->hooks;
    SourceDataProvider* const data = hooks.dataProvider.load();
    StartupCacheSlots* const startupCache = hooks.startupCache.load();
    std::optional<ContainerSourceData> entry;
    // The container is asked first; when it has the entry, neither the startup cache's header nor
    // the file's own is used.
    if (data) entry = data->containerEntry(path, isMain, keepEntryResident, samples::kStreamedWords);
    StreamCounters& counters = cache_->counters;
    const bool wax = !entry && endsWith(text, ".wax");
    if (!entry) {
        // The suffix test is case-sensitive, so a.WAV skips the cache and goes to the parse. A
        // .wax path also needs the waxHeader hook to be on.
        if ((endsWith(text, ".wav") || (wax && hooks.waxHeader.load())) && startupCache &&
            startupCache->describe(*this)) {
            described_ = true;
            if (wax) counters.waxCachedHeaders.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (entry) {
        fromContainer_ = true;
        formatTag_ = entry->formatTag;
        channels_ = entry->channels;
        rate_ = entry->rate;
        bits_ = entry->bits;
        pitch_ = entry->pitch;
        loops_ = entry->loops;
        cue_ = entry->cue;
        // An entry's audio is addressed from its own first byte, hence offset 0. The reader must
        // give exactly the promised size, because the frame count and every page's byte range
        // follow from it.
        dataOffset_ = 0;
        dataSize_ = entry->dataSize;
        reader_ = std::move(entry->reader);
        if (!reader_ || reader_->dataSize() != dataSize_)
            throw std::runtime_error("Container sample length mismatch: " + text);
    } else if (!described_) {
        const auto started = std::chrono::steady_clock::now();
        parseRiff();
        if (wax) counters.waxProbeMicros.fetch_add(samples::elapsedMicros(started), std::memory_order_relaxed);
    }
    // Also when the startup cache described the header: a WAX file's data chunk is ciphertext and
    // is never read as plain audio.
    if (!entry && endsWith(text, ".wax") && !hooks.sampleFormatWax.load())
        throw std::runtime_error("WAX source without sampleformat=wax");
    if (!entry && endsWith(text, ".wax") && hooks.sampleFormatWax.load()) {
        struct OpenTime {  // counted also when the open fails
            std::chrono::steady_clock::time_point start;
            ~OpenTime() {
                samples::waxReadStats().fileOpens.fetch_add(1, std::memory_order_relaxed);
                samples::waxReadStats().openMicros.fetch_add(samples::elapsedMicros(start), std::memory_order_relaxed);
            }
        } openTime{std::chrono::steady_clock::now()};
        auto started = std::chrono::steady_clock::now();
        // Restoring a reader is tried only when the header came from the cache too. Both outcomes
        // add their time to waxReaderMicros.
        const bool restored = described_ && hooks.waxReaderOn.load() && startupCache && startupCache->restore(*this);
        if (!restored) {
            if (!data) throw std::runtime_error("WAX source without sampleformat=wax");
            reader_ = data->waxReader(path);
            counters.waxReaderMicros.fetch_add(samples::elapsedMicros(started), std::memory_order_relaxed);
            // The reader found the data chunk by itself. If its place or size differs from the
            // parsed one, the page offsets worked out here would not match the audio the reader
            // gives.
            if (!reader_ || reader_->dataOffset() != dataOffset_ || reader_->dataSize() != dataSize_)
                throw std::runtime_error("WAX data chunk mismatch");
            // The reader opened the path again: it must have found the file this parse read.
            const samples::SampleReader* opened = reader_->sampleReader();
            // The comparison needs both stamps; when either side could not give one, it is left
            // out.
            if (hasFileStamp_ && opened != nullptr && opened->fileStamp && *opened->fileStamp != fileStamp_)
                throw std::runtime_error("the WAX file " + text + " " +
                                         platform::fileChangeText(fileStamp_, *opened->fileStamp));
            // An empty data chunk has no first byte to ask for.
            if (dataSize_ != 0) {
                started = std::chrono::steady_clock::now();
                std::uint8_t one = 0;
                reader_->readRange(0, 1, &one);  // authenticates the first block
                counters.waxVerifyMicros.fetch_add(samples::elapsedMicros(started), std::memory_order_relaxed);
            }
        } else {
            counters.waxReaderMicros.fetch_add(samples::elapsedMicros(started), std::memory_order_relaxed);
        }
    }
    // Must come before validateAndPrepare, which looks at snc2_ to decide whether initial pages
    // are loaded.
    prepareSnc2();
    validateAndPrepare(deferReleasePages);
}

// True for audio whose reader works over a chunk region, whether or not this Source ended up
// reading decoded blocks.
bool Source::streamedInChunks() const {
    samples::SampleReader* reader = reader_ ? reader_->sampleReader() : nullptr;
    return reader != nullptr && reader->chunkRegion != nullptr;
}

// Decides between decoded blocks and pages. snc2_ is set as the very last step, so every early
// return leaves the Source on the page path. Audio that is not streamed in chunks is coded here
// first, if the residentSnc2 flag asks for it.
void Source::prepareSnc2() {
    samples::SampleReader* reader = reader_ ? reader_->sampleReader() : nullptr;
    if (reader == nullptr) return;
    // A chunk-streamed entry is read from its chunks' decoded blocks: float pages beside the
    // chunks would hold every head and loop twice, once coded and once as floats, and keep the
    // memory far above the chunk budget. snc2main=0 keeps the page path over the chunks.
    const bool streamed = reader->chunkRegion != nullptr;
    if (!streamed && !cache_->loadFlags.residentSnc2) return;
    if (!streamed) reader->compressToSnc2();
    // Asked after the compression, since that step may leave the audio uncoded; the Source then
    // goes on with pages.
    if (!reader->coded || !samples::sampleReadOptions().snc2Main) return;
    // A streamed entry's region came from our own chunk regions; one of another kind cannot be
    // checked for readiness, so such a Source keeps reading through pages.
    if (reader->chunkRegion != nullptr) {
        region_ = dynamic_cast<ChunkRegion*>(reader->chunkRegion);
        if (region_ == nullptr || region_->service() == nullptr) return;
    }
    coded_ = reader;
    cipher_ = reader->snc2Cipher();
    snc2_ = true;
}

// Fills in a header known beforehand, in place of parseRiff. The frame count must already be
// right: with described_ set, validateAndPrepare does not work it out again. The file stamp lets
// later page reads notice that another file has taken the path.
void Source::describe(std::uint64_t dataOffset, std::uint64_t frames, std::uint32_t rate, std::uint32_t channels,
                      std::uint32_t bits, std::uint32_t cue, double pitch, std::vector<SourceLoop> loops,
                      const platform::FileStamp& file) {
    dataOffset_ = dataOffset;
    frames_ = frames;
    rate_ = rate;
    channels_ = channels;
    bits_ = bits;
    cue_ = cue;
    pitch_ = pitch;
    loops_ = std::move(loops);
    // Three bytes a sample, whatever bits says: 48000 stereo frames give 288000 bytes.
    dataSize_ = std::uint64_t(channels) * frames * 3;
    // A described header comes from our own cache of a checked file: it is PCM.
    formatTag_ = 1;
    described_ = true;
    fileStamp_ = file;
    hasFileStamp_ = true;
}

// Reads the header through one open handle and takes the stamp from that same handle, so both
// describe the same file. frames_ stays unset here; validateAndPrepare derives it from these
// fields.
void Source::parseRiff() {
    platform::RandomAccessFile in;
    if (!in.open(path_, platform::RandomAccessFile::Mode::buffered)) {
        // Said as what it is (a main recording or a release), with the system's reason.
        throw std::runtime_error(std::string(isMain_ ? "Cannot open main recording " : "Cannot open release ") +
                                 shownName(path_) + ": " + samples::openFailureText(in));
    }
    // The file this parse reads is the one every later page read must find.
    if (const auto stamp = in.stamp()) {
        fileStamp_ = *stamp;
        hasFileStamp_ = true;
    }
    samples::FileRiffBytes file(in, shownName(path_));
    const samples::RiffWaveInfo info = samples::parseRiffWave(file, shownName(path_), samples::kStreamedWords);
    formatTag_ = info.formatTag;
    channels_ = info.channels;
    rate_ = info.sampleRate;
    bits_ = info.bitsPerSample;
    pitch_ = info.pitch;
    loops_ = info.loops;
    cue_ = info.cueFrame;
    dataOffset_ = info.dataOffset;
    dataSize_ = info.dataSize;
    // Kept beside the size so that checkRecording can tell a missing data chunk from an empty one.
    foundData_ = info.hasData;
    foundFmt_ = info.hasFmt;
}

// Makes one entry per page in every table, all zero or null. buffers_ is a plain array because
// loads and evictions change it under the mutex. The caller multiplies kPageTableBytes by the page
// count to report the memory wanted when one of these allocations fails.
void Source::makePageTables() {
    const std::uint64_t n = pageCount_;
    pages_ = makeTable<void*>(n);
    buffers_ = std::unique_ptr<void*[]>(new void*[n]());
    state_ = makeTable<std::uint8_t>(n);
    priority_ = makeTable<std::uint8_t>(n);
    loadedBefore_ = makeTable<std::uint8_t>(n);
    reloadCount_ = makeTable<std::uint8_t>(n);
    initialResident_ = makeTable<std::uint8_t>(n);
    requestMs_ = makeTable<std::uint64_t>(n);
    lastUse_ = makeTable<std::uint64_t>(n);
    firstRequestMs_ = makeTable<std::uint64_t>(n);
    mainHoldMs_ = makeTable<std::uint64_t>(n);
    firstAccess_ = makeTable<std::uint8_t>(n);
    loopNeighbourhood_ = makeTable<std::uint8_t>(n);
    readers_ = makeTable<std::uint32_t>(n);
    positions_ = makeTable<std::uint32_t>(n);
    cueHolds_ = makeTable<std::uint32_t>(n);
    lostReaderMs_ = makeTable<std::uint64_t>(n);
    releaseHoldMs_ = makeTable<std::uint64_t>(n);
    touchMs_ = makeTable<std::uint64_t>(n);
    evictMs_ = makeTable<std::uint64_t>(n);
    releaseFlags_ = makeTable<std::uint8_t>(n);
}

void Source::validateAndPrepare(bool deferReleasePages) {
    // The rules every loader of a recording judges it by (a described header was judged when the
    // cache was made).
    if (!described_) {
        // The members are put back into the parser's form, so that container entries and parsed
        // files are judged by the same function.
        samples::RiffWaveInfo info;
        info.formatTag = static_cast<std::uint16_t>(formatTag_);
        info.channels = static_cast<std::uint16_t>(channels_);
        info.bitsPerSample = static_cast<std::uint16_t>(bits_);
        info.sampleRate = rate_;
        // A container entry carries no flag for its format, so one whose four format fields are
        // all zero counts as having none.
        info.hasFmt = foundFmt_ || (fromContainer_ && (formatTag_ | channels_ | bits_ | rate_) != 0);
        info.dataSize = dataSize_;
        info.hasData = foundData_ || fromContainer_;
        info.loops = loops_;
        info.cueFrame = cue_;
        frames_ = samples::checkRecording(info, shownName(path_), samples::kStreamedWords);
    }
    // Runs for a described header as well, unlike the checks above.
    samples::checkStereoRecording(channels_, rate_, shownName(path_));

    // Rounds up: kPageFrames + 1 frames take two pages, the second holding a single frame, while
    // an exact multiple gets no empty page at the end.
    pageCount_ = (frames_ + kPageFrames - 1) / kPageFrames;
    const std::uint64_t n = pageCount_;
    try {
        makePageTables();
    } catch (const std::bad_alloc&) {
        throw base::MemoryRanOut("the page tables of " + shownName(path_) + " (" + std::to_string(n) + " pages)",
                                 n * kPageTableBytes);
    }
    // 4 is the resting class: lowerPriority can only bring it down, and a finished load sets it
    // back.
    for (std::uint64_t p = 0; p < n; ++p) priority_[p].store(4, std::memory_order_relaxed);

    if (isMain_) {
        // A twentieth of a second in frames, at least one: 2400 at 48000 Hz. Pages this close to a
        // loop's start or end are marked, on both sides of the marker.
        const std::uint64_t margin = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(0.05 * rate_)));
        for (const SourceLoop& l : loops_) {
            for (std::uint64_t marker : {std::uint64_t(l.start), std::uint64_t(l.end)}) {
                // The subtraction is unsigned, so a marker at frame 1000 with a margin of 2400
                // must be cut to page 0 rather than wrap. The other end is cut to the last frame.
                const std::uint64_t first = (margin >= marker ? 0 : marker - margin) / kPageFrames;
                const std::uint64_t last = std::min(marker + margin, frames_ - 1) / kPageFrames;
                for (std::uint64_t p = first; p <= last && p < n; ++p)
                    loopNeighbourhood_[p].store(1, std::memory_order_relaxed);
            }
        }
    }
    markInitialPages();

    // Counted before the early returns below, so the page totals include Sources that load nothing
    // here.
    StreamCounters& c = streamCounters();
    c.totalPages.fetch_add(n, std::memory_order_relaxed);
    (isMain_ ? c.mainSources : c.releaseSources).fetch_add(1, std::memory_order_relaxed);
    (isMain_ ? c.mainInitialPages : c.releaseInitialPages).fetch_add(initialPageCount_, std::memory_order_relaxed);

    if (snc2_) return;  // frames come from decoded blocks: no page is ever loaded
    // A deferred release keeps its initial pages marked while their pointers stay null; the marks
    // alone do not mean that data is there.
    if (!isMain_ && deferReleasePages) {
        c.deferredReleaseSources.fetch_add(1, std::memory_order_relaxed);
        c.deferredInitialPages.fetch_add(initialPageCount_, std::memory_order_relaxed);
        return;
    }
    StartupCacheSlots* const startupCache = cache_->hooks.startupCache.load();
    // A page the load cannot read fails the load, with why: nothing plays as silence.
    for (std::uint64_t p = 0; p < n; ++p) {
        if (!initialResident_[p].load(std::memory_order_relaxed)) continue;
        // The startup cache gets the first chance at the page; when it declines, the page is read
        // from the recording.
        if (startupCache && startupCache->page(*this, p)) continue;
        std::string why;
        if (!loadPageFrom(p, nullptr, &why))
            throw std::runtime_error("the first pages of " + shownName(path_) + " could not be read: " + why);
    }
}

void Source::markInitialPages() {
    RecordingPages recording;
    recording.isMain = isMain_;
    recording.r1 = !isMain_ && path_.parent_path().filename() == "R1";
    recording.frames = frames_;
    recording.cue = cue_;
    recording.rate = rate_;
    recording.loops = loops_;
    // The exchange counts a page once even if the list names it twice, which keeps
    // initialPageCount_ equal to the number of marks.
    for (const std::uint64_t p : initialPages(recording))
        if (!initialResident_[p].exchange(1)) ++initialPageCount_;
}

// Takes no lock, so no other thread may still be using the Source. The counter drops by the full
// pageBytes() for each buffer, even a short last page, because that is what was added when the
// page came in.
Source::~Source() {
    std::uint64_t bytes = 0;
    for (std::uint64_t p = 0; p < pageCount_; ++p) {
        if (buffers_[p]) {
            returnBuffer(buffers_[p], p);
            bytes += pageBytes();
        }
    }
    if (bytes) cache_->counters.committedPageBytes.fetch_sub(bytes);
}

// p must be the page the buffer was made for: its backed size is worked out from p again and has
// to match the size a load passed to acquireFor.
void Source::returnBuffer(void* buffer, std::uint64_t p) const {
    (pcm24_ ? cache_->pcm24Pages : cache_->floatPages).release(buffer, backedPageBytes(p));
}

std::size_t Source::backedPageBytes(std::uint64_t p) const {
    return pageMemoryBytes(frames_, p, channels_, pcm24_);
}

// Fails without changing anything when the page is not in the from state, so of several threads
// trying the same move just one succeeds.
bool Source::casState(std::uint64_t p, PageState from, PageState to) {
    auto expected = static_cast<std::uint8_t>(from);
    return state_[p].compare_exchange_strong(expected, static_cast<std::uint8_t>(to));
}

// Tells whether the page is meant to stay in memory, not whether its data is there now. Initial
// pages of a main recording always qualify, those of a release only while keepInitialPages_ is
// set.
bool Source::isPageResident(std::uint64_t p) const {
    return p < pageCount_ && initialResident_[p].load(std::memory_order_relaxed) &&
           (isMain_ || keepInitialPages_.load(std::memory_order_relaxed));
}

// Derives a release page's class from who is using it now. With a stored class of 4, a playing
// position gives 1, a reader alone gives 2 (1 for the page after a playing one), and a lost reader
// leaves 4. A stored 0 is kept under a position or on a page without readers or a lost-reader
// stamp. Main pages, and all pages with streamPrio off, use the stored class.
int Source::effectivePriority(std::uint64_t p) const {
    const std::uint8_t stored = priority_[p].load(std::memory_order_relaxed);
    if (isMain_ || !streamSettings().streamPrio) return stored;
    if (positions_[p].load(std::memory_order_relaxed) != 0) return stored == 0 ? 0 : 1;
    if (readers_[p].load(std::memory_order_relaxed) != 0) return isNextOfPlaying(p) ? 1 : 2;
    if (lostReaderMs_[p].load(std::memory_order_relaxed) != 0) return 4;
    return stored;
}

// True for a page that has a reader but no position while the page before it has one: with a
// position on page 6 and readers on 6 and 7, it is true for 7. Page 0 has no predecessor and never
// qualifies.
bool Source::isNextOfPlaying(std::uint64_t p) const {
    const StreamSettings& s = streamSettings();
    if (isMain_ || !s.releaseNextPrio || !s.streamPrio) return false;
    return readers_[p].load(std::memory_order_relaxed) != 0 && positions_[p].load(std::memory_order_relaxed) == 0 &&
           p > 0 && positions_[p - 1].load(std::memory_order_relaxed) != 0;
}

// Any one of the three keeps the page: a reader, a cue hold or a time not yet reached. At exactly
// releaseHoldMs_ the timed hold is over.
bool Source::isReleasePageHeld(std::uint64_t p, std::uint64_t now) const {
    if (isMain_) return false;
    return readers_[p].load(std::memory_order_relaxed) != 0 || cueHolds_[p].load(std::memory_order_relaxed) != 0 ||
           now < releaseHoldMs_[p].load(std::memory_order_relaxed);
}

// The time alone holds nothing: once the recording has no users, its pages are free to go even
// before mainHoldMs_.
bool Source::isMainPageHeld(std::uint64_t p, std::uint64_t now) const {
    return isMain_ && users_.load(std::memory_order_relaxed) > 0 &&
           now < mainHoldMs_[p].load(std::memory_order_relaxed);
}

bool Source::isPageDroppable(std::uint64_t p, std::uint64_t now) const {
    if (isMain_ || p >= pageCount_) return false;
    if (initialResident_[p].load(std::memory_order_relaxed) && keepInitialPages_.load(std::memory_order_relaxed))
        return false;
    const std::uint64_t s = lostReaderMs_[p].load(std::memory_order_relaxed);
    // A zero stamp means no reader was lost. A stamp later than now is refused, as the unsigned
    // difference would wrap. The page must then have waited 250 ms: lost at 1000, it stays at 1249
    // and may go at 1250.
    if (s == 0 || now < s || now - s <= 249) return false;
    if (positions_[p].load(std::memory_order_relaxed) || readers_[p].load(std::memory_order_relaxed)) return false;
    if (isReleasePageHeld(p, now)) return false;
    // With streamPrio on, the stamp found above normally makes this 4, so the test matters mainly
    // with it off, when a stored class of 0 keeps the page.
    return effectivePriority(p) != 0;
}

// Claiming before pushing lets one of several interested threads send the request, and sends none
// for a page that is already requested, queued or resident.
void Source::requestIfNeeded(std::uint64_t p) {
    if (isMain_ || p >= pageCount_) return;
    if ((readers_[p].load(std::memory_order_relaxed) || positions_[p].load(std::memory_order_relaxed)) && claim(p))
        push(p);
}

void Source::lowerPriority(std::uint64_t p, std::uint8_t cls) { lowerAtomic(priority_[p], cls); }

// An snc2 Source never loads pages, so nothing claims them.
bool Source::claim(std::uint64_t p) { return !snc2_ && casState(p, PageState::Absent, PageState::Requested); }

// Expects a page the caller has just claimed. The ring's answer is not used, so the requests
// counter includes dropped ones; with ioQueueDirect off the page just stays Requested.
void Source::push(std::uint64_t p) {
    if (!streamSettings().ioQueueDirect) return;
    (ring_ ? *ring_ : sourceRequestRing()).push(this, p);
    streamCounters().requests.fetch_add(1, std::memory_order_relaxed);
}

void Source::readAudio(std::uint64_t offset, std::uint64_t len, std::uint8_t* out) const {
    // Compares by subtraction because offset + len could wrap. With 600 bytes of audio, offset 500
    // and length 200 fail, as 200 is more than the 100 left.
    if (offset > dataSize_ || len > dataSize_ - offset)
        throw std::out_of_range("audio bytes " + std::to_string(offset) + " to " + std::to_string(offset + len) +
                                " outside the " + std::to_string(dataSize_) + " of " + shownName(path_));
    readBytes(offset, len, out);
}

void Source::readBytes(std::uint64_t offset, std::uint64_t len, std::uint8_t* out,
                       std::span<std::uint8_t> scratch) const {
    // Offsets count from the first audio byte. A reader gets them unchanged; the plain file read
    // below adds dataOffset_ itself.
    if (reader_) {
        // Coded audio is decoded through the caller's scratch (one decryption pass per page).
        if (samples::SampleReader* coded = reader_->sampleReader(); coded != nullptr && coded->coded) {
            coded->readRange(offset, out, static_cast<std::size_t>(len), scratch);
            return;
        }
        reader_->readRange(offset, len, out);
        return;
    }
    // A positional read on a newly opened file: no stream buffer to set up per page.
    platform::RandomAccessFile file;
    if (!file.open(path_, platform::RandomAccessFile::Mode::buffered))
        throw std::runtime_error(file.refusedMode() != 0
                                     ? std::string("it is ") + platform::fileKindText(file.refusedMode()) +
                                           ", not a regular file"
                                     : "cannot be opened: " + std::system_category().message(file.lastError()));
    // Another file at the path (a re-synced or unpacked organ put it there) is not played: its
    // bytes are no part of this recording.
    if (hasFileStamp_) {
        // The stamp comes from the handle that is read below, so a file put at the path after this
        // open cannot get between check and read.
        const std::optional<platform::FileStamp> now = file.stamp();
        if (!now) throw std::runtime_error("its identity cannot be read");
        if (const std::string changed = platform::fileChangeText(fileStamp_, *now); !changed.empty())
            throw std::runtime_error("it " + changed);
    }
    // Cleared so that an old error is not taken for this read's; after a failed read, zero then
    // means the file was too short. The value is copied at once, before building the message can
    // change it.
    errno = 0;
    if (!file.readAt(dataOffset_ + offset, out, len)) {
        const int error = errno;
        // No error: the file ends before the audio its header promised (it was cut short).
        throw std::runtime_error(error != 0 ? "read failed: " + std::system_category().message(error)
                                            : "it ends before the audio its header gives, a read at byte " +
                                                  std::to_string(dataOffset_ + offset) + " came back short");
    }
}

// The exchange lets the first failure through and no other, so a recording with many unreadable
// pages is listed once, with its first reason.
void Source::noteReadFailure(const char* why) {
    if (readFailureTold_.exchange(1, std::memory_order_relaxed) == 0) cache_->unreadable.add(shownName(path_), why);
}

// Taking the request time with exchange(0) counts a wait once. Zero means no request was timed,
// and a time later than now is dropped, since the difference would wrap to a huge wait.
void Source::publishWaitStats(std::uint64_t p, std::uint64_t now) {
    const std::uint64_t req = requestMs_[p].exchange(0);
    if (req == 0 || req > now) return;
    StreamCounters& c = streamCounters();
    if (isMain_)
        addWait(c.mainWaitCount, c.mainWaitSumMs, c.mainWaitMaxMs, now - req);
    else
        addWait(c.releaseWaitCount, c.releaseWaitSumMs, c.releaseWaitMaxMs, now - req);
}

bool Source::loadPage(std::uint64_t p, const std::uint8_t* bytes) { return loadPageFrom(p, bytes, nullptr); }

// Fetches and converts a page into a pool buffer, then publishes it under the mutex. Given bytes
// must hold the page's packed 24-bit samples, and then nothing is read. A page out of range or
// already present returns true unchanged. A failed read returns false, with the reason put in
// failure or, without one, in the unreadable list; running out of pool memory may still throw.
bool Source::loadPageFrom(std::uint64_t p, const std::uint8_t* bytes, std::string* failure) {
    if (p >= pageCount_ || pages_[p].load() != nullptr) return true;
    StreamCounters& c = streamCounters();
    // Only the last page can be short. A page of 1000 stereo frames is read as 6000 bytes.
    const std::uint64_t n = std::min<std::uint64_t>(frames_ - kPageFrames * p, kPageFrames);
    const std::uint64_t len = n * channels_ * 3;
    // Read outside the mutex: a load holds it only while publishing.
    // The thread's read buffer, set up with the thread: a fresh buffer per page costs page
    // faults. A thread that set up none (a diagnostic read on a render thread) reads through
    // one made for this page.
    PageReadBuffer* scratch = bytes ? nullptr : currentPageReadBuffer();
    // Declared before the wipe because locals are destroyed in reverse order: the wipe has to run
    // while this buffer still exists.
    std::unique_ptr<PageReadBuffer> ownScratch;
    // Decrypted audio must not linger in the thread's buffer once it is in the page.
    struct ScratchWipe {
        PageReadBuffer* buffer = nullptr;
        std::uint64_t length;
        ~ScratchWipe() {
            if (buffer) wipeBytes(buffer->data(), std::min<std::uint64_t>(length, buffer->size()));
        }
    } wipe{nullptr, len};
    if (!bytes) {
        try {
            if (!scratch) {
                ownScratch = std::make_unique<PageReadBuffer>();
                scratch = ownScratch.get();
            }
            // Armed before the read, so that audio from a read that fails halfway is wiped too.
            // Plain file audio is not wiped.
            if (reader_) wipe.buffer = scratch;
            if (len > scratch->size()) throw std::length_error("page larger than the read buffer");
            readBytes(kPageFrames * p * channels_ * 3, len, scratch->data(), scratch->payloadScratch());
        } catch (const std::exception& e) {
            c.pageLoadFailures.fetch_add(1, std::memory_order_relaxed);
            // Back to Absent, the page can be claimed and tried again. A page loaded without being
            // Queued, such as an initial one, keeps its state.
            casState(p, PageState::Queued, PageState::Absent);
            if (failure != nullptr)
                *failure = e.what();
            else
                noteReadFailure(e.what());
            return false;
        }
        bytes = scratch->data();
    }
    void* buffer;
    if (pcm24_) {
        buffer = pcm24PagePool().acquireFor(backedPageBytes(p));
        std::memcpy(buffer, bytes, len);
        zeroPageTail(buffer, len, kPcm24PageBytes);
    } else {
        buffer = floatPagePool().acquireFor(backedPageBytes(p));
        float* f = static_cast<float*>(buffer);
        // The float page uses four bytes a sample instead of three, so 6000 bytes read become 8000
        // used, and the tail to clear starts there.
        const std::uint64_t samples = n * channels_;
        pcm24ToFloats(bytes, samples, f);
        zeroPageTail(buffer, samples * sizeof(float), kFloatPageBytes);
    }
    // The first load just sets the mark, the second counts as a reload and the third also as a
    // repeated one. The count stops at 8, so its byte cannot wrap.
    if (!isMain_ && loadedBefore_[p].exchange(1)) {
        c.releaseReloads.fetch_add(1, std::memory_order_relaxed);
        const std::uint8_t before = reloadCount_[p].load(std::memory_order_relaxed);
        if (before != 0) c.repeatedReloads.fetch_add(1, std::memory_order_relaxed);
        if (before < 8) reloadCount_[p].store(before + 1, std::memory_order_relaxed);
    }
    void* unused = nullptr;
    {
        LockGuard lock(mutex_);
        // Another thread may have published the page since the check at the top. Its buffer stays,
        // as readers may already hold the pointer, and ours goes back to the pool after the lock
        // is released.
        if (pages_[p].load() != nullptr) {
            state_[p].store(static_cast<std::uint8_t>(PageState::Resident));
            unused = buffer;
        } else {
            void* previous = buffers_[p];
            buffers_[p] = buffer;
            if (previous) returnBuffer(previous, p);
            // The buffer was filled completely before this store, so a reader that sees the
            // pointer also sees the samples. The state follows it, so eviction does not find
            // Resident before the pointer is in place.
            pages_[p].store(buffer);
            const std::uint64_t now = streamClockMs();
            publishWaitStats(p, now);
            if (!isMain_ && releaseIndex_ >= 0) {
                const std::uint8_t fl = releaseFlags_[p].load(std::memory_order_relaxed);
                // Counts when bit 1 is set and bits 2 and 8 are not, then sets 8, so the page is
                // not counted again while that bit remains.
                if ((fl & 1) && !(fl & 0x0A)) {
                    releaseFlags_[p].fetch_or(8, std::memory_order_relaxed);
                    c.arrivedInTime.fetch_add(1, std::memory_order_relaxed);
                }
            }
            state_[p].store(static_cast<std::uint8_t>(PageState::Resident));
            priority_[p].store(4, std::memory_order_relaxed);
            c.pageLoads.fetch_add(1, std::memory_order_relaxed);
            if (!isMain_ && releaseIndex_ >= 0) c.loadsByRelease[releaseIndex_].fetch_add(1, std::memory_order_relaxed);
            // fetch_add returns the total from before, so the page's bytes are added once more to
            // get the new total for the peak.
            const std::uint64_t committed = c.committedPageBytes.fetch_add(pageBytes()) + pageBytes();
            raiseMax(c.peakCommittedPageBytes, committed);
            lastUse_[p].store(nextStreamUseStamp(), std::memory_order_relaxed);
        }
    }
    if (unused) returnBuffer(unused, p);
    return true;
}

// Loads k neighbouring pages with one read through the reader and returns a mask with bit i for
// page p + i: three pages with the middle one failing give 5. Without a reader, page p alone is
// loaded and bit 0 is the only one that can be set.
unsigned Source::loadPages(std::uint64_t p, unsigned k) {
    // p is compared with the page count first, so the subtraction after it cannot wrap.
    if (k < 1 || k > 4 || p >= pageCount_ || pageCount_ - p < k) throw std::out_of_range("WAX batch page range");
    if (k == 1 || !reader_) return loadPage(p, nullptr) ? 1u : 0u;
    const std::uint64_t pageLen = kPageFrames * channels_ * 3;
    const std::uint64_t first = p * pageLen;
    const std::uint64_t lastFrames = std::min<std::uint64_t>(frames_ - kPageFrames * (p + k - 1), kPageFrames);
    // Every page but the last of the batch is full, since only the recording's final page can be
    // short; this way the read ends exactly with the audio.
    const std::uint64_t total = (k - 1) * pageLen + lastFrames * channels_ * 3;
    std::vector<std::uint8_t> bytes;
    // The batch holds decrypted audio: wipe it before its memory goes back to the heap, on every
    // way out, as loadPage does with its read buffer.
    struct BatchWipe {
        std::vector<std::uint8_t>& bytes;
        ~BatchWipe() { wipeBytes(bytes.data(), bytes.size()); }
    } wipe{bytes};
    try {
        bytes.resize(total);
        PageReadBuffer* const readBuffer = currentPageReadBuffer();
        readBytes(first, total, bytes.data(), readBuffer ? readBuffer->payloadScratch() : std::span<std::uint8_t>{});
    } catch (const std::exception& e) {
        // One read served the whole batch, so its failure counts for all k pages and each one
        // still Queued becomes claimable again.
        streamCounters().pageLoadFailures.fetch_add(k, std::memory_order_relaxed);
        for (unsigned i = 0; i < k; ++i) casState(p + i, PageState::Queued, PageState::Absent);
        noteReadFailure(e.what());
        return 0;
    }
    unsigned mask = 0;
    for (unsigned i = 0; i < k; ++i) {
        // With bytes given, loadPage only copies and converts. An exception, such as a pool out of
        // memory, costs this page alone; the others keep their bits.
        try {
            if (loadPage(p + i, bytes.data() + i * pageLen)) mask |= 1u << i;
        } catch (...) {
            casState(p + i, PageState::Queued, PageState::Absent);
        }
    }
    return mask;
}

// Takes over a buffer that is already filled. It holds no lock, so no other thread may be working
// on the page, and the buffer must suit the pool that pcm24_ selects, where returnBuffer will send
// it. Setting loadedBefore_ makes a release's next load after an eviction count as a reload.
void Source::installPage(std::uint64_t p, void* buffer) {
    buffers_[p] = buffer;
    pages_[p].store(buffer);
    state_[p].store(static_cast<std::uint8_t>(PageState::Resident));
    loadedBefore_[p].store(1, std::memory_order_relaxed);
    StreamCounters& c = streamCounters();
    raiseMax(c.peakCommittedPageBytes, c.committedPageBytes.fetch_add(pageBytes()) + pageBytes());
}

// Reduces a release to its cue page or to nothing. The cue page is kept for release index 2 when
// asked for, and is fetched first if absent, before the lock is taken, because loadPageFrom takes
// the same mutex.
void Source::loadCuePage(bool keepCuePage) {
    if (isMain_ || snc2_) return;  // an snc2 Source reads decoded blocks, never pages
    // A cue beyond the end of the audio falls on the last page.
    const std::uint64_t q = std::min<std::uint64_t>(pageCount_ - 1, cue_ / kPageFrames);
    if (keepCuePage && releaseIndex_ == 2 && pages_[q].load() == nullptr) {
        StartupCacheSlots* const startupCache = cache_->hooks.startupCache.load();
        StreamCounters& c = streamCounters();
        if (startupCache && startupCache->page(*this, q)) {
            c.r2CuePagesRestored.fetch_add(1, std::memory_order_relaxed);
        } else {
            // As the initial pages: a cue page the load cannot read fails the load, with why.
            std::string why;
            if (!loadPageFrom(q, nullptr, &why))
                throw std::runtime_error("the resident R2 cue page of " + shownName(path_) +
                                         " could not be read: " + why);
            c.r2CuePageFallbackReads.fetch_add(1, std::memory_order_relaxed);
        }
    }
    const bool keep = keepCuePage && releaseIndex_ == 2;
    std::vector<std::pair<void*, std::uint64_t>> freed;
    {
        LockGuard lock(mutex_);
        keepInitialPages_.store(keep ? 1 : 0, std::memory_order_relaxed);
        // A reader in flight may be using any of the pages, so none is dropped then; the new
        // keepInitialPages_ value stands all the same.
        if (inFlightReaders_.load() != 0) return;
        StreamCounters& c = streamCounters();
        for (std::uint64_t p = 0; p < pageCount_; ++p) {
            if (keep && p == q) continue;
            // The mark goes even when the page was never loaded, as with a deferred release, and
            // the exchange takes it off the counter once.
            if (initialResident_[p].exchange(0)) c.releaseInitialPages.fetch_sub(1, std::memory_order_relaxed);
            if (state_[p].load() != static_cast<std::uint8_t>(PageState::Resident)) continue;
            void* data = pages_[p].exchange(nullptr);
            if (!data) continue;
            freed.push_back({buffers_[p], p});
            buffers_[p] = nullptr;
            c.committedPageBytes.fetch_sub(pageBytes());
            state_[p].store(static_cast<std::uint8_t>(PageState::Absent));
            lastUse_[p].store(0, std::memory_order_relaxed);
            c.evictions.fetch_add(1, std::memory_order_relaxed);
        }
        // Pool mutexes may be taken inside a Source mutex.
        for (const auto& [b, page] : freed) returnBuffer(b, page);
    }
}

// Busy and NotResident leave a page's data alone, PutBack means a reader appeared midway and the
// page was restored, and Evicted means its buffer went back to the pool. The mutex keeps loads
// from publishing meanwhile.
EvictResult Source::evictPage(std::uint64_t p) {
    StreamCounters& c = streamCounters();
    LockGuard lock(mutex_);
    // An early way out that spares a busy Source the exchange; the deciding check is the second
    // one, after the pointer is gone.
    if (inFlightReaders_.load() != 0) return EvictResult::Busy;
    if (!casState(p, PageState::Resident, PageState::Evicting)) return EvictResult::NotResident;
    // Sequentially consistent exchange followed by a sequentially consistent load of the reader
    // count: paired with the reader's increment-then-load, one of the two sides must see the other.
    void* data = pages_[p].exchange(nullptr, std::memory_order_seq_cst);
    // Resident without a pointer holds no audio, so the state is corrected and the page can be
    // claimed again.
    if (!data) {
        state_[p].store(static_cast<std::uint8_t>(PageState::Absent));
        return EvictResult::NotResident;
    }
    // A reader that arrived after the first check may already hold the pointer. buffers_[p] has
    // not been touched yet, so restoring the pointer and the state undoes everything.
    if (inFlightReaders_.load(std::memory_order_seq_cst) != 0) {
        pages_[p].store(data);
        state_[p].store(static_cast<std::uint8_t>(PageState::Resident));
        c.evictionPutBacks.fetch_add(1, std::memory_order_relaxed);
        return EvictResult::PutBack;
    }
    void* buffer = buffers_[p];
    buffers_[p] = nullptr;
    // From here a newly arriving reader finds a null pointer, so the pool may hand the buffer to
    // another page.
    returnBuffer(buffer, p);
    lastUse_[p].store(0, std::memory_order_relaxed);
    evictMs_[p].store(streamClockMs(), std::memory_order_relaxed);
    // Stored after the page's time stamps, so a thread that sees Absent and claims the page finds
    // them already written.
    state_[p].store(static_cast<std::uint8_t>(PageState::Absent));
    c.committedPageBytes.fetch_sub(pageBytes());
    c.evictions.fetch_add(1, std::memory_order_relaxed);
    return EvictResult::Evicted;
}

}  // namespace sonnarius::snstream
