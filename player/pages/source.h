#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "platform/file_stamp.h"
#include "player/pages/decoded_block_cache.h"
#include "player/pages/page_pool.h"
#include "player/pages/page_state.h"
#include "player/pages/source_data.h"
#include "player/samples/snc2_decoder.h"

// One streamed recording cut into pages of 16,384 frames. Voices read resident pages without
// waiting; a missing page reads as silence and is requested from the stream service.
namespace sonnarius::snstream {

struct SourceShared;
struct RenderRecord;
struct StreamSettings;
struct StreamCounters;
class SourceRequestRing;
class ChunkRegion;

// What the stream service's eviction did with one page.
enum class EvictResult { Evicted, Busy, NotResident, PutBack };

class Source : public std::enable_shared_from_this<Source> {
public:
    // Builds and validates; throws std::runtime_error with the construction messages.
    Source(const std::filesystem::path& path, bool isMain, bool deferReleasePages, bool keepEntryResident);
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Identity and format.
    const std::filesystem::path& path() const { return path_; }
    std::uint64_t pathHash() const { return pathHash_; }
    bool isMain() const { return isMain_; }
    int releaseIndex() const { return releaseIndex_; }
    int perspective() const { return perspective_; }
    // Frames come from decoded 256-frame blocks of the reader's snc2 audio (residentsnc2=1); such
    // a Source has page tables but never loads pages.
    bool snc2() const { return snc2_; }
    // The reader streams its entry in chunks (its pages are decoded from them).
    bool streamedInChunks() const;
    // Unique in the process: caches key on it, since a Source's address may be reused.
    std::uint64_t id() const { return id_; }
    std::uint64_t frames() const { return frames_; }
    std::uint32_t channels() const { return channels_; }
    std::uint32_t rate() const { return rate_; }
    std::uint32_t bits() const { return bits_; }
    double pitch() const { return pitch_; }
    std::uint32_t cue() const { return cue_; }
    const std::vector<SourceLoop>& loops() const { return loops_; }
    std::uint64_t dataOffset() const { return dataOffset_; }
    std::uint64_t pageCount() const { return pageCount_; }
    bool pcm24Pages() const { return pcm24_; }
    std::size_t pageBytes() const { return pcm24_ ? kPcm24PageBytes : kFloatPageBytes; }
    bool hasReader() const { return reader_ != nullptr; }
    // The reader of WAX and container Sources (null for plain WAV files); the startup cache keeps
    // a WAX reader's block table.
    const SourceDataReader* reader() const { return reader_.get(); }
    // The sample reader behind a WAX or container Source's bytes (its form: counter-mode in
    // memory, coded), or null; for readers of the audio that change nothing.
    const samples::SampleReader* sampleReader() const { return reader_ ? reader_->sampleReader() : nullptr; }

    // Fills the format from the startup cache (describe hook) before the RIFF parse is skipped;
    // `file` is the stamp the cache found the file with, the file every later read must find.
    void describe(std::uint64_t dataOffset, std::uint64_t frames, std::uint32_t rate, std::uint32_t channels,
                  std::uint32_t bits, std::uint32_t cue, double pitch, std::vector<SourceLoop> loops,
                  const platform::FileStamp& file);
    // The plain file as it was loaded (parsed, or described by the startup cache); nothing for a
    // container entry. A page read that finds another file at the path (replaced, cut short,
    // written to) fails, and the recording plays as silence.
    std::optional<platform::FileStamp> fileStamp() const {
        return hasFileStamp_ ? std::optional<platform::FileStamp>(fileStamp_) : std::nullopt;
    }
    // `len` bytes of the recording's audio from `offset` on, from the loaded file or the reader;
    // throws std::runtime_error saying why they could not be read. Loading and I/O threads.
    void readAudio(std::uint64_t offset, std::uint64_t len, std::uint8_t* out) const;
    void setReader(std::unique_ptr<SourceDataReader> reader) { reader_ = std::move(reader); }

    // Where this Source pushes its page requests (the PageCache's ring unless a test says so).
    void setRequestRing(SourceRequestRing* ring) { ring_ = ring; }

    // Page tables, read by the stream service and tests.
    PageState state(std::uint64_t p) const { return static_cast<PageState>(state_[p].load()); }
    bool casState(std::uint64_t p, PageState from, PageState to);
    std::uint8_t priority(std::uint64_t p) const { return priority_[p].load(std::memory_order_relaxed); }
    const void* pageData(std::uint64_t p) const { return pages_[p].load(); }
    bool isInitialResident(std::uint64_t p) const { return initialResident_[p].load(std::memory_order_relaxed) != 0; }
    bool loopNeighbourhood(std::uint64_t p) const { return loopNeighbourhood_[p].load(std::memory_order_relaxed) != 0; }
    std::uint64_t lastUse(std::uint64_t p) const { return lastUse_[p].load(std::memory_order_relaxed); }
    void setLastUse(std::uint64_t p, std::uint64_t stamp) { lastUse_[p].store(stamp, std::memory_order_relaxed); }
    std::uint64_t requestMs(std::uint64_t p) const { return requestMs_[p].load(std::memory_order_relaxed); }
    std::uint8_t reloadCount(std::uint64_t p) const { return reloadCount_[p].load(std::memory_order_relaxed); }
    std::uint64_t mainHoldMs(std::uint64_t p) const { return mainHoldMs_[p].load(std::memory_order_relaxed); }
    std::uint64_t releaseHoldMs(std::uint64_t p) const { return releaseHoldMs_[p].load(std::memory_order_relaxed); }
    std::uint32_t readers(std::uint64_t p) const { return readers_[p].load(std::memory_order_relaxed); }
    std::uint32_t positions(std::uint64_t p) const { return positions_[p].load(std::memory_order_relaxed); }
    std::uint32_t cueHolds(std::uint64_t p) const { return cueHolds_[p].load(std::memory_order_relaxed); }
    std::uint64_t lostReaderMs(std::uint64_t p) const { return lostReaderMs_[p].load(std::memory_order_relaxed); }
    std::uint64_t firstRequestMs(std::uint64_t p) const { return firstRequestMs_[p].load(std::memory_order_relaxed); }
    bool firstAccess(std::uint64_t p) const { return firstAccess_[p].load(std::memory_order_relaxed) != 0; }
    std::uint8_t releaseFlags(std::uint64_t p) const { return releaseFlags_[p].load(std::memory_order_relaxed); }
    std::int64_t windowPage() const { return windowPage_.load(std::memory_order_relaxed); }
    std::int64_t nextPage() const { return nextPage_.load(std::memory_order_relaxed); }
    std::uint64_t nextPageDeadlineMs() const { return nextPageDeadlineMs_.load(std::memory_order_relaxed); }
    int users() const { return users_.load(std::memory_order_relaxed); }
    int inFlightReaders() const { return inFlightReaders_.load(); }
    bool keepInitialPages() const { return keepInitialPages_.load(std::memory_order_relaxed) != 0; }

    // Classes and holding tests of the stream service.
    int effectivePriority(std::uint64_t p) const;
    bool isNextOfPlaying(std::uint64_t p) const;
    bool isReleasePageHeld(std::uint64_t p, std::uint64_t nowMs) const;
    bool isMainPageHeld(std::uint64_t p, std::uint64_t nowMs) const;
    bool isPageDroppable(std::uint64_t p, std::uint64_t nowMs) const;
    void requestIfNeeded(std::uint64_t p);
    // Lowers a page's stored class; never raises it.
    void lowerPriority(std::uint64_t p, std::uint8_t cls);
    // Initial page kept resident: never evicted, never pruned.
    bool isPageResident(std::uint64_t p) const;

    // Loading and publishing (I/O workers, loader).
    bool loadPage(std::uint64_t p, const std::uint8_t* bytes);
    unsigned loadPages(std::uint64_t p, unsigned count);
    void installPage(std::uint64_t p, void* buffer);
    void loadCuePage(bool keepCuePage);
    // Eviction protocol of the stream service.
    EvictResult evictPage(std::uint64_t p);

    // Readers (render threads; never wait, never fail).
    float readSample(std::uint64_t frame, std::uint32_t channel);
    void readFrame(std::uint64_t frame, float& left, float& right);
    void readFramePair(std::uint64_t frame, float out[4]);
    // Contiguous float frames of one page when the calling thread may use them (see SampleData).
    const float* pageFloatsForThread(std::uint64_t p) const;
    void renewLastUse(std::uint64_t p) { lastUse_[p].store(nextStreamUseStampForSource(), std::memory_order_relaxed); }
    // A reader renews a page's last use at every frame that is a multiple of this, not at each.
    static constexpr std::uint64_t kUseStampFrames = 256;

    // The decoded block holding `frame` from the calling thread's cache (snc2 Sources; real
    // time). A block whose chunks are not resident reads as silence, is requested and counted.
    const DecodedBlockEntry& decodedBlock(std::uint64_t frame);

    // Voice announcements.
    void acquireUse();
    void releaseUse();
    void moveReadWindow(std::int64_t oldPage, std::int64_t newPage);
    void prefetch(int priorityClass);
    // Release Sources: holds the pages `prefetch` asks for (those the release starts with)
    // against eviction while a voice that may release into them is held; each hold is given
    // back once with dropCueHold, when the voice reads its release or ends. Real time.
    void holdCue();
    void dropCueHold();
    void releaseAhead();
    void prefetchRange(std::uint64_t frame, std::uint64_t framesBack);
    void touchPage(std::uint64_t p);
    // Whether frames [first, end) read without a miss now: their pages are resident, or for an
    // snc2 Source the chunks of their blocks are (missing chunks are asked for). Real time.
    bool framesReady(std::uint64_t first, std::uint64_t end);

    // Render records release their in-flight count through this at the end of a pass.
    void leaveReader() { inFlightReaders_.fetch_sub(1); }
    void enterReader() { inFlightReaders_.fetch_add(1); }

private:
    static std::uint64_t nextStreamUseStampForSource();
    void parseRiff();
    void validateAndPrepare(bool deferReleasePages);
    // The per-page tables (kPageTableBytes a page); throws std::bad_alloc.
    void makePageTables();
    static constexpr std::uint64_t kPageTableBytes =
        2 * sizeof(void*) + 8 * sizeof(std::uint8_t) + 8 * sizeof(std::uint64_t) + 3 * sizeof(std::uint32_t);
    void markInitialPages();
    float decode(const void* data, std::uint64_t index) const;
    // Claims an absent page (Absent -> Requested); only the winner pushes the request.
    bool claim(std::uint64_t p);
    void push(std::uint64_t p);
    void readBytes(std::uint64_t offset, std::uint64_t len, std::uint8_t* out,
                   std::span<std::uint8_t> scratch = {}) const;
    // loadPage's work; a failed read is counted and, without `failure`, told in the list of
    // unreadable files, else its reason is put in `failure`.
    bool loadPageFrom(std::uint64_t p, const std::uint8_t* bytes, std::string* failure);
    // A page read failed: the cache's list of unreadable files hears of this file once.
    void noteReadFailure(const char* why);
    // Back to its pool, which learns how much of it page p left backed.
    void returnBuffer(void* buffer, std::uint64_t p) const;
    std::size_t backedPageBytes(std::uint64_t p) const;
    void publishWaitStats(std::uint64_t p, std::uint64_t now);
    float readSampleSlow(std::uint64_t frame, std::uint32_t channel, std::uint64_t p, std::uint64_t o);
    // readSampleSlow's steps, in its order, on the render thread. A main page's first read moves
    // the play window (the next page and when it is due) and counts how long after its request
    // the page was read.
    void followMainWindow(std::uint64_t p, std::uint64_t o, std::uint64_t now);
    void countFirstAccess(std::uint64_t p, std::uint64_t now, StreamCounters& cnt);
    // A release holds the pages it will play for 250 ms; a look-ahead page not there yet is late.
    void holdReleasePagesAhead(std::uint64_t p, std::uint64_t lookAhead, bool stamp, std::uint64_t now,
                               StreamCounters& cnt);
    // Ranks and requests the missing pages from p on; resident main pages ahead count as in use.
    void requestPagesAhead(std::uint64_t p, std::uint64_t lookAhead, bool stamp, std::uint64_t now);
    // The sample from a resident page; the page becomes the pass's cached page.
    float serveResidentPage(const void* data, std::uint64_t p, std::uint64_t o, std::uint32_t c, RenderRecord* rec,
                            bool registered, bool stamp);
    // A read of a missing page: its counts, its urgency and the pass's memo of it.
    void countMissingPage(std::uint64_t p, std::uint32_t c, RenderRecord* rec, bool stamp, std::uint64_t now,
                          const StreamSettings& s, StreamCounters& cnt);
    // Diagnostic synchronous read of a missing page (see diagnosticSyncRead); the page or null.
    const void* loadPageForDiagnosticRead(std::uint64_t p);

    // Step 9 of construction: RAM compression under residentsnc2=1 and the snc2 read path.
    void prepareSnc2();
    // Decodes (or finds silent) the block into the thread's cache entry.
    void fillDecodedBlock(DecodedBlockEntry& entry, std::uint64_t block);
    void verifyDecodedBlock(const DecodedBlockEntry& entry, std::uint64_t block) const;
    float readDecodedSample(std::uint64_t frame, std::uint32_t channel);

    std::filesystem::path path_;
    std::uint64_t pathHash_ = 0;
    std::uint64_t id_ = 0;
    bool snc2_ = false;
    samples::SampleReader* coded_ = nullptr;  // the reader of an snc2 Source
    ChunkRegion* region_ = nullptr;           // its chunk region when it streams
    samples::Snc2Cipher cipher_;
    bool isMain_ = false;
    int releaseIndex_ = -1;
    int perspective_ = 0;
    bool pcm24_ = false;
    bool described_ = false;
    bool fromContainer_ = false;
    bool foundData_ = false;
    bool foundFmt_ = false;
    platform::FileStamp fileStamp_;
    bool hasFileStamp_ = false;
    std::unique_ptr<SourceDataReader> reader_;
    SourceRequestRing* ring_ = nullptr;
    // What the Sources of the cache this Source was made in share: its buffers go back to that
    // cache's pools, also when the Source is released while the cache shuts down.
    SourceShared* cache_ = nullptr;

    std::uint64_t dataOffset_ = 0, dataSize_ = 0, frames_ = 0;
    std::uint32_t formatTag_ = 0, channels_ = 0, rate_ = 0, bits_ = 0, cue_ = 0;
    double pitch_ = 0;
    std::vector<SourceLoop> loops_;
    std::uint64_t pageCount_ = 0;

    template <class T>
    using Table = std::unique_ptr<std::atomic<T>[]>;
    Table<void*> pages_;
    std::unique_ptr<void*[]> buffers_;  // owned buffer per page, guarded by mutex_
    Table<std::uint8_t> state_, priority_, loadedBefore_, reloadCount_, initialResident_;
    Table<std::uint64_t> requestMs_, lastUse_;
    Table<std::uint64_t> firstRequestMs_, mainHoldMs_;
    Table<std::uint8_t> firstAccess_, loopNeighbourhood_;
    Table<std::uint32_t> readers_, positions_, cueHolds_;
    Table<std::uint64_t> lostReaderMs_, releaseHoldMs_, touchMs_, evictMs_;
    Table<std::uint8_t> releaseFlags_;
    // The pages a release starts with: the first and how many (none for a Source without pages).
    std::uint64_t cuePage() const;
    std::uint64_t cuePageCount() const;
    std::atomic<std::int64_t> windowPage_{-1}, nextPage_{-1};
    std::atomic<std::uint64_t> nextPageDeadlineMs_{0};
    std::atomic<int> users_{0};
    std::atomic<std::uint8_t> keepInitialPages_{1};
    std::atomic<std::uint8_t> readFailureTold_{0};
    std::uint64_t initialPageCount_ = 0;

    mutable Mutex mutex_;
    std::atomic<int> inFlightReaders_{0};
};

// Pushes a page request into the installed PageCache's ring (ioqueue=direct only).
void pushSourceRequest(Source* source, std::uint64_t page);

// Decodes one sample of a page: float32 pages are indexed directly, PCM24 pages are 3-byte
// little-endian samples scaled by 2^-23.
float decodePcm24Sample(const void* data, std::uint64_t index, bool pcm24);

}  // namespace sonnarius::snstream
