// Render-thread side of a Source: readers that never wait and the announcements of voices.
#include <algorithm>
#include <chrono>

#include "common/realtime.h"
#include "common/snc2_tables.h"
#include "platform/hmac_sha256.h"
#include "player/pages/chunk_region.h"
#include "player/pages/render_scope.h"
#include "player/pages/source.h"
#include "player/pages/stream_counters.h"
#include "player/pages/stream_options.h"
#include "player/pages/stream_stats.h"
#include "player/samples/sample_read_options.h"
#include "player/samples/sample_reader.h"
#include "player/samples/snc2_ram_stats.h"
#include "player/samples/wax_read_stats.h"

namespace sonnarius::snstream {
namespace {

unsigned memoSlot(const Source* s, std::uint64_t p) {
    // Both the lookup in readSample and the store in countMissingPage go through this slot. Two
    // pairs of Source and page may share one; the later store overwrites the earlier, which costs
    // only a slower read, since the lookup compares Source and page before it believes the slot.
    return static_cast<unsigned>(((reinterpret_cast<std::uintptr_t>(s) / 16) ^ (p * 21)) % kMissMemoSlots);
}

// Registers the Source in the thread's table; false when the count was taken for this call only.
bool registerReader(RenderRecord* rec, Source* s) {
    // Open addressing: probing starts at the slot hashed from the address and wraps round the
    // table once. A Source already in the table returns at once, so a record raises its in-flight
    // count a single time however many samples it reads.
    if (rec) {
        unsigned slot = static_cast<unsigned>((reinterpret_cast<std::uintptr_t>(s) / 16) % kRegisteredSources);
        for (unsigned i = 0; i < kRegisteredSources; ++i, slot = (slot + 1) % kRegisteredSources) {
            if (rec->registered[slot] == s) return true;
            if (rec->registered[slot] == nullptr) {
                rec->registered[slot] = s;
                // The list of filled slots stays in step with the table, so an entry added here
                // needs both writes as well as the raised count.
                rec->usedSlots[rec->usedCount++] = static_cast<std::uint16_t>(slot);
                s->enterReader();
                return true;
            }
        }
    }
    // Reached without a record or with a full table. Nothing remembers this count, so the caller
    // has to give it back itself, as readSampleSlow does when it gets false.
    s->enterReader();
    return false;
}

// Relaxed order is enough because these are statistics; no other data is published through them.
void bump(std::atomic<std::uint64_t>& a) { a.fetch_add(1, std::memory_order_relaxed); }

// Bit 0 of a page's release flags: requested as look-ahead; counted when new.
void markLookAhead(std::atomic<std::uint8_t>& flags) {
    // fetch_or returns the flags as they were: 0 becomes 1 and is counted, while 1 or 3 already
    // has the bit and is not counted again, even when two threads mark the page together.
    if ((flags.fetch_or(1, std::memory_order_relaxed) & 1) == 0) bump(streamCounters().lookAheadMarks);
}

}  // namespace

float Source::decode(const void* data, std::uint64_t index) const { return decodePcm24Sample(data, index, pcm24_); }

const float* Source::pageFloatsForThread(std::uint64_t p) const {
    SONNARIUS_REALTIME_FUNCTION();
    // PCM24 pages hold no floats to point at. Callers must be ready for null here and below, and
    // then read sample by sample.
    if (pcm24_ || p >= pageCount_) return nullptr;
    if (fullRamReady().load(std::memory_order_relaxed)) return static_cast<const float*>(pages_[p].load());
    const RenderRecord* rec = currentRenderRecord();
    // The cached page is only set while the pass holds an in-flight count on this Source, so the
    // pointer must not be kept beyond the pass.
    if (rec && rec->cacheSource == this && rec->cachePage == p) return static_cast<const float*>(rec->cacheData);
    return nullptr;
}

void Source::fillDecodedBlock(DecodedBlockEntry& entry, std::uint64_t block) {
    SONNARIUS_REALTIME_FUNCTION();
    const samples::SampleReader& reader = *coded_;
    const std::uint64_t first = block * kSnc2BlockSamples;
    entry.sourceId = id_;
    samples::Snc2RamStats& stats = samples::snc2RamStats();
    // Without a chunk region there is nothing that could be absent, so the block is decoded
    // straight away, with no read bracket and no miss handling.
    if (region_ == nullptr) {
        samples::decodeSnc2Frames(reader.tables, cipher_, first, kSnc2BlockSamples, entry.left, entry.right, nullptr,
                                  nullptr);
        stats.decodedBlocks.fetch_add(1, std::memory_order_relaxed);
        entry.block = block;
        verifyDecodedBlock(entry, block);
        return;
    }
    // Inside the read bracket the chunks the check found resident keep their memory until the
    // decode is done; the memo is keyed on the region, which lives as long as its service.
    DecodedBlockCache& cache = decodedBlockCacheForThread();
    Snc2ReadyMemo& memo = cache.memos[(reinterpret_cast<std::uintptr_t>(region_) / 64) % kDecodedBlockMemos];
    const unsigned token = region_->beginRead();
    // A block found missing before is asked for again but is no new miss.
    const bool ready = ensureSnc2BlocksCached(*region_->service(), *region_, reader.tables, first,
                                              first + kSnc2BlockSamples, memo, region_, entry.lastMissedBlock != block);
    // The decode has to stay between beginRead and endRead: after endRead the chunks found
    // resident may lose their memory.
    if (ready)
        samples::decodeSnc2Frames(reader.tables, cipher_, first, kSnc2BlockSamples, entry.left, entry.right, nullptr,
                                  nullptr);
    region_->endRead(token);
    if (ready) {
        stats.decodedBlocks.fetch_add(1, std::memory_order_relaxed);
        entry.block = block;
        verifyDecodedBlock(entry, block);
        return;
    }
    // The caller gets this entry whatever happened, and it may still hold samples of another
    // block, so a miss has to overwrite both channels.
    std::fill(std::begin(entry.left), std::end(entry.left), 0.0f);
    std::fill(std::begin(entry.right), std::end(entry.right), 0.0f);
    RenderRecord* rec = currentRenderRecord();
    if (rec != nullptr) ++rec->lostReads[isMain_ ? 0 : 1][perspective_ % 3];
    // Pass 0 stands for a miss outside any pass; decodedBlock looks at this field only when it has
    // a record.
    entry.missedPass = rec != nullptr ? rec->pass : 0;
    // Checked again in a later pass (or by a reader outside any pass on its next call); a silent
    // block is counted once, here and by the chunk service for each of its missing chunks.
    if (entry.lastMissedBlock != block) {
        entry.lastMissedBlock = block;
        bump(streamCounters().snc2BlockMisses);
    }
    // The silence must not pass for a decoded block. With no valid block number the next lookup
    // fails its first test and comes back to check the chunks, unless the same pass already missed
    // this block.
    entry.block = kNoDecodedBlock;
}

// snc2verify=: a reader that kept its plain audio (counter-mode encrypted in memory) lets every
// decoded block be checked against the same frames of it.
void Source::verifyDecodedBlock(const DecodedBlockEntry& entry, std::uint64_t block) const {
    SONNARIUS_REALTIME_FUNCTION();
    const samples::SampleReader& reader = *coded_;
    if (!reader.keepPlain || !reader.residentCtr || samples::sampleReadOptions().snc2Verify == 0) return;
    const std::uint64_t first = block * kSnc2BlockSamples;
    if (first >= frames_) return;
    // The last block can reach past the recording, so only real frames are compared. With
    // 256-frame blocks and 1,000 frames, block 3 starts at frame 768 and 232 frames are checked.
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kSnc2BlockSamples, frames_ - first));
    std::uint8_t plain[kSnc2BlockSamples * 6];
    // A frame is two channels of three bytes, hence the factor 6: frame 256 starts at byte 1,536
    // of the audio.
    reader.decryptCtrRange(first * 6, plain, count * 6);
    bool differs = false;
    for (std::size_t i = 0; i < count && !differs; ++i)
        differs = decodePcm24Sample(plain, 2 * i, true) != entry.left[i] ||
                  decodePcm24Sample(plain, 2 * i + 1, true) != entry.right[i];
    // The decrypted audio is wiped from the stack before returning, whether or not the block
    // matched.
    wipeBytes(plain, sizeof plain);
    samples::Snc2RamStats& stats = samples::snc2RamStats();
    stats.verifiedSamples.fetch_add(2 * count, std::memory_order_relaxed);
    // Counts blocks, not samples: the comparison stops at the first sample that differs.
    if (differs) stats.verifyMismatchBlocks.fetch_add(1, std::memory_order_relaxed);
}

float Source::readDecodedSample(std::uint64_t frame, std::uint32_t channel) {
    SONNARIUS_REALTIME_FUNCTION();
    const std::size_t at = static_cast<std::size_t>(frame % kSnc2BlockSamples);
    const DecodedBlockEntry& entry = decodedBlock(frame);
    return channel == 0 ? entry.left[at] : entry.right[at];
}

// A direct-mapped cache per thread: each block of a Source has exactly one possible entry. The
// returned reference is good until this thread asks for another block that falls on the same
// entry, so callers read their samples before calling again.
const DecodedBlockEntry& Source::decodedBlock(std::uint64_t frame) {
    SONNARIUS_REALTIME_FUNCTION();
    DecodedBlockCache& cache = decodedBlockCacheForThread();
    const std::uint64_t block = frame / kSnc2BlockSamples;
    const std::size_t index = static_cast<std::size_t>(((reinterpret_cast<std::uintptr_t>(this) / 64) ^ (block * 433)) %
                                                       kDecodedBlockEntries);
    DecodedBlockEntry& entry = cache.entries[index];
    // The address only chooses the entry; the match is made on the id, because a new Source may
    // live at the address of a released one.
    if (entry.sourceId == id_ && entry.block == block) return entry;
    // The entry belonged to another Source. Its miss memory has to go, or an equal block number
    // there would make this Source's first miss look like one already counted.
    if (entry.sourceId != id_) {
        entry.lastMissedBlock = kNoDecodedBlock;
        entry.missedPass = 0;
    }
    // A block this pass found missing reads as silence for the rest of the pass: each of its
    // frames would otherwise check the chunks again, and a chunk that arrived meanwhile would
    // put the block's end after silence.
    RenderRecord* rec = currentRenderRecord();
    if (rec != nullptr && entry.lastMissedBlock == block && entry.missedPass == rec->pass) {
        ++rec->lostReads[isMain_ ? 0 : 1][perspective_ % 3];
        return entry;
    }
    fillDecodedBlock(entry, block);
    return entry;
}

// The ways to a sample are tried from cheapest to dearest: decoded blocks for snc2, the page table
// in full-RAM mode, the pass's memo of missing pages, the pass's cached page, and only then the
// slow path with its requests and accounting.
float Source::readSample(std::uint64_t f, std::uint32_t c) {
    SONNARIUS_REALTIME_FUNCTION();
    // Reads outside the recording are silence and count as no miss. Everything below relies on
    // this test to keep the page index within the tables.
    if (f >= frames_ || c >= channels_) return 0.0f;
    if (snc2_) return readDecodedSample(f, c);
    // Frame 20,000, for example, is offset 3,616 of page 1.
    const std::uint64_t p = f / kPageFrames, o = f % kPageFrames;
    // This path takes no in-flight count and requests nothing; a page that is not there is counted
    // and reads as silence.
    if (fullRamReady().load(std::memory_order_relaxed)) {
        const void* data = pages_[p].load(std::memory_order_acquire);
        if (!data) {
            bump(streamCounters().missingPageReads);
            return 0.0f;
        }
        // Samples are interleaved: in a stereo page, channel 1 of offset 3,616 is sample 7,233.
        return decode(data, channels_ * o + c);
    }
    RenderRecord* rec = currentRenderRecord();
    const StreamSettings& s = streamSettings();
    const unsigned slot = memoSlot(this, p);
    // countMissingPage leaves this memo for a release page already on its way, so the remaining
    // reads of that page in the pass skip the clock, the page tables and the request loop.
    if (rec && !isMain_ && s.blockMiss && rec->memo[slot].source == this && rec->memo[slot].page == p) {
        ++rec->memoHits;
        ++rec->lostReads[1][perspective_ % 3];
        if (releaseIndex_ >= 0) bump(streamCounters().memoHitsByRelease[releaseIndex_]);
        return 0.0f;
    }
    if (rec && rec->cacheSource == this && rec->cachePage == p && rec->cacheData) {
        ++rec->cacheHits;
        ++rec->samplesServed;
        // This path bypasses readSampleSlow, so it has to keep the page's last use fresh itself,
        // or a page in steady use would grow old for eviction.
        if (f % kUseStampFrames == 0) renewLastUse(p);
        return decode(rec->cacheData, channels_ * o + c);
    }
    return readSampleSlow(f, c, p, o);
}

float Source::readSampleSlow(std::uint64_t f, std::uint32_t c, std::uint64_t p, std::uint64_t o) {
    SONNARIUS_REALTIME_FUNCTION();
    RenderRecord* rec = currentRenderRecord();
    const StreamSettings& s = streamSettings();
    StreamCounters& cnt = streamCounters();
    const std::uint64_t now = streamClockMs();
    // Bookkeeping that need not follow each sample is done at frames 0, 256, 512 and so on. A
    // voice that enters at frame 300 does it first at 512.
    const bool stamp = f % kUseStampFrames == 0;
    // Channel 0 alone drives the window and the first-access count, so a stereo frame is handled
    // once. This comes before requestPagesAhead, so a page first requested by this very read
    // counts as read without a request.
    if (isMain_ && c == 0) {
        followMainWindow(p, o, now);
        countFirstAccess(p, now, cnt);
    }
    // The count includes the current page. A main Source covers 3 pages; for a release a setting
    // of 0 gives 1, 1 gives 2, and 2 or more gives 3.
    const std::uint64_t lookAhead = isMain_ ? 3 : static_cast<std::uint64_t>(std::min(s.releaseAhead, 2)) + 1;
    holdReleasePagesAhead(p, lookAhead, stamp, now, cnt);
    requestPagesAhead(p, lookAhead, stamp, now);
    const bool registered = registerReader(rec, this);
    float value = 0.0f;
    // The in-flight count was raised (sequentially consistent) before this load of the page pointer.
    const void* data = pages_[p].load(std::memory_order_seq_cst);
    if (!data) data = loadPageForDiagnosticRead(p);
    if (data)
        value = serveResidentPage(data, p, o, c, rec, registered, stamp);
    else
        countMissingPage(p, c, rec, stamp, now, s, cnt);
    // The count taken for this call alone is dropped only after the sample was decoded, since
    // until then it protects the page's buffer from eviction.
    if (!registered) {
        leaveReader();
        bump(cnt.unregisteredReads);
    }
    return value;
}

void Source::followMainWindow(std::uint64_t p, std::uint64_t o, std::uint64_t now) {
    // Staying on the same page changes nothing, so the deadline keeps the value computed on entry.
    // Voices sharing the Source share this one window, which follows the latest read of a
    // different page.
    if (static_cast<std::int64_t>(p) == windowPage_.load(std::memory_order_relaxed)) return;
    windowPage_.store(static_cast<std::int64_t>(p), std::memory_order_relaxed);
    if (p + 1 < pageCount_) {
        nextPage_.store(static_cast<std::int64_t>(p + 1), std::memory_order_relaxed);
        // The time until the play position leaves this page: from offset 0 at 48,000 Hz that is
        // 16,384 * 1000 / 48,000 = 341 ms. The inner max avoids a division by zero, the outer one
        // keeps the deadline later than now.
        nextPageDeadlineMs_.store(
            now + std::max<std::uint64_t>(1, (kPageFrames - o) * 1000 / std::max<std::uint32_t>(1, rate_)),
            std::memory_order_relaxed);
    } else {
        // The last page has no successor; -1 and 0 keep an earlier next page and its deadline from
        // lingering.
        nextPage_.store(-1, std::memory_order_relaxed);
        nextPageDeadlineMs_.store(0, std::memory_order_relaxed);
    }
}

void Source::countFirstAccess(std::uint64_t p, std::uint64_t now, StreamCounters& cnt) {
    std::uint8_t zero = 0;
    // The exchange lets a single thread account for the page's first read, even when several
    // voices reach it together.
    if (!firstAccess_[p].compare_exchange_strong(zero, 1, std::memory_order_relaxed)) return;
    const std::uint64_t req = firstRequestMs_[p].load(std::memory_order_relaxed);
    if (req != 0 && req <= now) {
        const std::uint64_t d = now - req;
        // The delay from request to first read falls into four classes split at 50, 150 and 350
        // ms; 120 ms, for example, lands in bucket 1.
        bump(cnt.readDelayBuckets[d < 50 ? 0 : d < 150 ? 1 : d < 350 ? 2 : 3]);
    } else {
        bump(cnt.readsWithoutRequest);
    }
    if (pages_[p].load() == nullptr) bump(cnt.firstReadMisses);
}

void Source::holdReleasePagesAhead(std::uint64_t p, std::uint64_t lookAhead, bool stamp, std::uint64_t now,
                                   StreamCounters& cnt) {
    if (isMain_) return;
    // The hold lasts far longer than the distance between stamps (256 frames are about 5 ms at
    // 48,000 Hz), so a playing release renews it long before it runs out.
    if (stamp)
        for (std::uint64_t i = p; i < p + lookAhead && i < pageCount_; ++i)
            releaseHoldMs_[i].store(now + 250, std::memory_order_relaxed);
    if (releaseIndex_ >= 0) {
        // Bit 1 (value 2) marks that a read reached the page. A page requested ahead goes from 1
        // to 3 here and is counted late if still absent; the next read sees 3 and does not count
        // it again.
        const std::uint8_t before = releaseFlags_[p].fetch_or(2, std::memory_order_relaxed);
        if (!(before & 2) && (before & 1) && pages_[p].load() == nullptr) bump(cnt.lookAheadLate);
    }
}

void Source::requestPagesAhead(std::uint64_t p, std::uint64_t lookAhead, bool stamp, std::uint64_t now) {
    for (std::uint64_t i = p; i < p + lookAhead && i < pageCount_; ++i) {
        if (pages_[i].load(std::memory_order_relaxed) != nullptr) {
            // A resident page this voice plays next counts as in use, so least-recently-used
            // eviction does not take it just before the voice gets there. Stamped only at its
            // load, a look-ahead page loaded early looked old by the time the voice neared it and
            // was the eviction's first pick under memory pressure; the voice then missed it. With
            // this stamp the stream simulation's main-page misses went to none. The current stamp
            // is reused: the use sequence (and the length of the hot window) stays as it was.
            if (stamp && isMain_ && i > p) lastUse_[i].store(currentStreamUseStamp(), std::memory_order_relaxed);
            continue;
        }
        // A smaller class is more urgent: the page being read gets 0 for a main Source and 1 for a
        // release, the next page 2 and the one after 3.
        if (stamp) lowerPriority(i, i == p ? (isMain_ ? 0 : 1) : (i == p + 1 ? 2 : 3));
        // Repeated reads of a missing page come through here again and again; only the one that
        // wins the claim pushes, so the ring gets one entry for each time the page is claimed.
        if (claim(i)) {
            if (!isMain_ && i != p && releaseIndex_ >= 0) markLookAhead(releaseFlags_[i]);
            if (isMain_) {
                // Exchanged from 0 only, so the earliest request time survives for
                // countFirstAccess to measure from.
                std::uint64_t zero = 0;
                firstRequestMs_[i].compare_exchange_strong(zero, now, std::memory_order_relaxed);
            }
            push(i);
            touchPage(i);
        }
    }
}

float Source::serveResidentPage(const void* data, std::uint64_t p, std::uint64_t o, std::uint32_t c, RenderRecord* rec,
                                bool registered, bool stamp) {
    const float value = decode(data, channels_ * o + c);
    if (!isMain_ && releaseIndex_ >= 0) {
        const std::uint8_t fl = releaseFlags_[p].load(std::memory_order_relaxed);
        // Bit 2 (value 4) records that a page requested ahead was really played. Testing first
        // spares an atomic write for each further sample.
        if ((fl & 1) && !(fl & 4)) releaseFlags_[p].fetch_or(4, std::memory_order_relaxed);
    }
    // Only a registered Source may be cached: its count lasts for the pass. An unregistered read
    // gives its count back on return, after which the buffer could be evicted under the cached
    // pointer.
    if (registered) {
        rec->cacheSource = this;
        rec->cachePage = p;
        rec->cacheData = data;
    }
    if (rec) ++rec->samplesServed;
    if (stamp) renewLastUse(p);
    return value;
}

void Source::countMissingPage(std::uint64_t p, std::uint32_t c, RenderRecord* rec, bool stamp, std::uint64_t now,
                              const StreamSettings& s, StreamCounters& cnt) {
    // Counted in the pass's record, which adds them to the counters when the pass ends; a read
    // outside a pass counts them at once.
    if (rec) {
        ++rec->misses;
        ++(isMain_ ? rec->mainMisses : rec->releaseMisses);
        ++rec->perspectiveMisses[perspective_ % 3];
        ++rec->lostReads[isMain_ ? 0 : 1][perspective_ % 3];
    } else {
        bump(cnt.misses);
        bump(isMain_ ? cnt.mainMisses : cnt.releaseMisses);
        bump(cnt.missesByPerspective[perspective_ % 3]);
    }
    const auto st = static_cast<PageState>(state_[p].load());
    // Only channel 0 at a stamp frame updates the page's times and class, so a long miss does not
    // write them for each sample.
    if (c == 0 && stamp) {
        std::uint64_t zero = 0;
        // Keeps the time of the first miss; later misses leave it alone.
        requestMs_[p].compare_exchange_strong(zero, now, std::memory_order_relaxed);
        if (!isMain_) lostReaderMs_[p].store(0, std::memory_order_relaxed);
        if (isMain_)
            lowerPriority(p, 0);
        else if (s.urgentRelease)
            priority_[p].store(0, std::memory_order_relaxed);
        else
            lowerPriority(p, 1);
    }
    const bool inFlight = st == PageState::Requested || st == PageState::Queued;
    if (releaseIndex_ >= 0) bump(cnt.missesByRelease[releaseIndex_]);
    if (!isMain_ && loadedBefore_[p].load(std::memory_order_relaxed) != 0) bump(cnt.reloadMisses);
    if (!isMain_ && inFlight && c == 0 && stamp) {
        const std::uint64_t touched = touchMs_[p].load(std::memory_order_relaxed);
        // A touch time of 0 means none was recorded, and one later than this thread's clock
        // reading would wrap the subtraction; both are left out of the ages.
        if (touched != 0 && touched <= now) bump(cnt.inFlightMissAge[latencyBucket(now - touched)]);
    }
    const bool releaseOnItsWay = !isMain_ && inFlight;
    // From here on readSample answers this page from the memo for the rest of the pass, without
    // coming back to this function.
    if (releaseOnItsWay && rec && s.blockMiss) rec->memo[memoSlot(this, p)] = {this, p};
    // A release page already on its way needs no more accounting on the render thread.
    if (releaseOnItsWay && s.fastMiss)
        bump(cnt.fastMisses);
    else if (c == 0)
        bump(inFlight ? cnt.missesInFlight : st == PageState::Evicting ? cnt.missesEvicting : cnt.missesNotRequested);
}

const void* Source::loadPageForDiagnosticRead(std::uint64_t p) {
    // Only a reader that holds its audio in memory qualifies, so even this mode does no disk read
    // on the render thread.
    if (!diagnosticSyncRead().load(std::memory_order_relaxed) || !reader_ || !reader_->holdsCtrInMemory())
        return nullptr;
    auto st = state_[p].load();
    if (st >= static_cast<std::uint8_t>(PageState::Resident) ||
        !state_[p].compare_exchange_strong(st, static_cast<std::uint8_t>(PageState::Queued)))
        return nullptr;
    // The only read that waits: the page is decrypted from memory on this thread. It allocates
    // (a read buffer, the reader's scratch) and takes the Source's lock to publish the page, which
    // is why it is a diagnostic mode the user chooses knowing that it may click.
    const auto start = std::chrono::steady_clock::now();
    {
        // The exemption from the real-time rules is confined to this block and covers the page
        // load alone.
        const RealtimeExemption diagnosticRead;
        loadPage(p, nullptr);
    }
    StreamCounters& c = streamCounters();
    bump(c.syncPageReads);
    c.syncPageReadMicros.fetch_add(samples::elapsedMicros(start), std::memory_order_relaxed);
    // The pointer is read back instead of trusting the load: if it failed this is null, and the
    // caller counts an ordinary miss.
    return pages_[p].load(std::memory_order_seq_cst);
}

void Source::readFrame(std::uint64_t f, float& left, float& right) {
    SONNARIUS_REALTIME_FUNCTION();
    if (fullRamReady().load(std::memory_order_relaxed) && f < frames_ && channels_ == 2) {
        const void* data = pages_[f / kPageFrames].load(std::memory_order_acquire);
        if (!data) {
            // One missing read for each of the two channels, to match what two readSample calls
            // would count.
            streamCounters().missingPageReads.fetch_add(2, std::memory_order_relaxed);
            left = right = 0.0f;
            return;
        }
        const std::uint64_t i = 2 * (f % kPageFrames);
        left = decode(data, i);
        right = decode(data, i + 1);
        return;
    }
    if (snc2_) {
        if (f >= frames_) {
            left = right = 0.0f;
            return;
        }
        const std::size_t at = static_cast<std::size_t>(f % kSnc2BlockSamples);
        const DecodedBlockEntry& entry = decodedBlock(f);
        left = entry.left[at];
        right = entry.right[at];
        return;
    }
    // Left goes first on purpose: reading it usually makes this page the pass's cached page, and
    // the right sample is then a plain decode that skips the tables. When the page was missing,
    // right takes the full path too.
    left = readSample(f, 0);
    const RenderRecord* rec = currentRenderRecord();
    if (f < frames_ && rec && rec->cacheSource == this && rec->cachePage == f / kPageFrames && rec->cacheData)
        right = decode(rec->cacheData, channels_ * (f % kPageFrames) + 1);
    else
        right = readSample(f, 1);
}

void Source::readFramePair(std::uint64_t f, float out[4]) {
    SONNARIUS_REALTIME_FUNCTION();
    readFrame(f, out[0], out[1]);
    const RenderRecord* rec = currentRenderRecord();
    const std::uint64_t g = f + 1;
    // The second frame normally lies in the page just cached. At a page's end it does not: for f =
    // 16,383, g is in page 1 while page 0 is cached, so readFrame takes over.
    if (g < frames_ && rec && rec->cacheSource == this && rec->cachePage == g / kPageFrames && rec->cacheData) {
        const std::uint64_t i = channels_ * (g % kPageFrames);
        out[2] = decode(rec->cacheData, i);
        out[3] = decode(rec->cacheData, i + 1);
        // The shortcut goes round readSample, so the periodic renewal of the page's last use has
        // to be repeated here.
        if (g % kUseStampFrames == 0) renewLastUse(g / kPageFrames);
    } else {
        readFrame(g, out[2], out[3]);
    }
}

void Source::acquireUse() {
    SONNARIUS_REALTIME_FUNCTION();
    if (!isMain_) return;
    // Only the first voice on the Source resets the play window, which may still describe an
    // earlier playing; a later voice must not disturb the one in use. The counter thus counts
    // Sources, not voices.
    if (users_.fetch_add(1) == 0) {
        windowPage_.store(-1, std::memory_order_relaxed);
        nextPage_.store(-1, std::memory_order_relaxed);
        nextPageDeadlineMs_.store(0, std::memory_order_relaxed);
        streamCounters().activeMainSources.fetch_add(1, std::memory_order_relaxed);
    }
    const std::uint64_t now = streamClockMs();
    // Asks for the start of the recording before the first read: pages 0 to 2 at class 1, 3 to 7
    // at class 2. Eight pages are 131,072 frames, about 2.7 seconds at 48,000 Hz.
    for (std::uint64_t p = 0; p < std::min<std::uint64_t>(pageCount_, 8); ++p) {
        if (pages_[p].load(std::memory_order_relaxed) != nullptr) continue;
        lowerPriority(p, p < 3 ? 1 : 2);
        if (claim(p)) {
            std::uint64_t zero = 0;
            firstRequestMs_[p].compare_exchange_strong(zero, now, std::memory_order_relaxed);
            push(p);
        }
    }
}

void Source::releaseUse() {
    SONNARIUS_REALTIME_FUNCTION();
    if (!isMain_) return;
    // fetch_sub returns the value before, so 1 means the last user has left. Each call must pair
    // with one acquireUse.
    if (users_.fetch_sub(1) == 1) streamCounters().activeMainSources.fetch_sub(1, std::memory_order_relaxed);
}

// A negative page means no position: (-1, n) enters and (n, -1) leaves. A voice must pass as
// oldPage what it last passed as newPage, or the reader and position counts drift.
void Source::moveReadWindow(std::int64_t oldPage, std::int64_t newPage) {
    SONNARIUS_REALTIME_FUNCTION();
    if (isMain_ || oldPage == newPage) return;
    const std::int64_t w = std::min(streamSettings().releaseAhead, 2) + 1;
    const std::int64_t count = static_cast<std::int64_t>(pageCount_);
    const std::uint64_t now = streamClockMs();
    // Only pages in one window but not the other change their count. With w = 3, moving from page
    // 4 to 5 adds a reader to page 7 and takes one from page 4, while 5 and 6 stay untouched.
    auto inWindow = [w](std::int64_t base, std::int64_t i) { return base >= 0 && i >= base && i - base < w; };
    if (newPage >= 0 && newPage < count) {
        positions_[newPage].fetch_add(1, std::memory_order_relaxed);
        for (std::int64_t i = newPage; i < newPage + w && i < count; ++i) {
            if (!inWindow(oldPage, i)) {
                readers_[i].fetch_add(1, std::memory_order_relaxed);
                lostReaderMs_[i].store(0, std::memory_order_relaxed);
            }
            if (pages_[i].load(std::memory_order_relaxed) != nullptr) continue;
            lowerPriority(static_cast<std::uint64_t>(i), i == newPage ? 1 : 2);
            if (claim(static_cast<std::uint64_t>(i))) {
                if (i != newPage && releaseIndex_ >= 0) markLookAhead(releaseFlags_[i]);
                push(static_cast<std::uint64_t>(i));
                touchPage(static_cast<std::uint64_t>(i));
            }
        }
    }
    if (oldPage >= 0 && oldPage < count) {
        for (std::int64_t i = oldPage; i < oldPage + w && i < count; ++i) {
            if (inWindow(newPage, i)) continue;
            // When the last reader leaves, the page notes the time; a voice that takes it into its
            // window again clears it above.
            if (readers_[i].fetch_sub(1, std::memory_order_relaxed) == 1)
                lostReaderMs_[i].store(now, std::memory_order_relaxed);
        }
        positions_[oldPage].fetch_sub(1, std::memory_order_relaxed);
    }
}

void Source::releaseAhead() {
    SONNARIUS_REALTIME_FUNCTION();
    if (isMain_) return;
    const int c = streamSettings().releaseAhead;
    // A cue beyond the recording falls on the last page. With no pages the subtraction wraps, but
    // the tests against pageCount_ then keep both loops from running.
    const std::uint64_t q = std::min<std::uint64_t>(pageCount_ - 1, cue_ / kPageFrames);
    const std::uint64_t now = streamClockMs();
    for (std::uint64_t i = q; i <= q + static_cast<std::uint64_t>(std::min(c, 2)) && i < pageCount_; ++i)
        releaseHoldMs_[i].store(now + 250, std::memory_order_relaxed);
    // Pages to request, counting the cue's own: a setting of 0 gives 1, 1 gives 2, and 2 or more
    // gives 4.
    const std::uint64_t span = c < 2 ? static_cast<std::uint64_t>(c) + 1 : 4;
    for (std::uint64_t i = q; i < q + span && i < pageCount_; ++i) {
        if (pages_[i].load(std::memory_order_relaxed) != nullptr) continue;
        lostReaderMs_[i].store(0, std::memory_order_relaxed);
        lowerPriority(i, i == q ? 1 : 2);
        if (claim(i)) {
            if (i != q && releaseIndex_ >= 0) markLookAhead(releaseFlags_[i]);
            push(i);
            touchPage(i);
        }
    }
}

std::uint64_t Source::cuePage() const { return std::min<std::uint64_t>(pageCount_ - 1, cue_ / kPageFrames); }

// The pages of the first quarter second after the cue, within the recording.
std::uint64_t Source::cuePageCount() const {
    // This test also covers cuePage, whose pageCount_ - 1 would wrap for a Source without pages.
    if (pageCount_ == 0) return 0;
    // Rounds up to whole pages from the start of the cue's page. A cue at 10,000 and a rate of
    // 48,000 give (10,000 + 12,000 + 16,383) / 16,384 = 2 pages, as the quarter second runs across
    // frame 16,384.
    const std::uint64_t n =
        std::max<std::uint64_t>(1, ((cue_ % kPageFrames) + rate_ / 4 + kPageFrames - 1) / kPageFrames);
    return std::min(n, pageCount_ - cuePage());
}

void Source::holdCue() {
    SONNARIUS_REALTIME_FUNCTION();
    // An snc2 Source never loads pages, so there is nothing to hold. dropCueHold makes the same
    // test, which keeps the two balanced.
    if (isMain_ || snc2_) return;
    for (std::uint64_t i = cuePage(), n = cuePageCount(); n > 0; ++i, --n)
        cueHolds_[i].fetch_add(1, std::memory_order_relaxed);
}

void Source::dropCueHold() {
    SONNARIUS_REALTIME_FUNCTION();
    if (isMain_ || snc2_) return;
    // Walks exactly the pages holdCue raised. The counts are unsigned, so a drop without its hold
    // would wrap to a huge value and leave the page looking held.
    for (std::uint64_t i = cuePage(), n = cuePageCount(); n > 0; ++i, --n)
        cueHolds_[i].fetch_sub(1, std::memory_order_relaxed);
}

void Source::prefetch(int k) {
    SONNARIUS_REALTIME_FUNCTION();
    if (isMain_) return;
    const std::uint64_t q = cuePage();
    const std::uint64_t n = cuePageCount();
    for (std::uint64_t i = q; i < q + n && i < pageCount_; ++i) {
        if (pages_[i].load(std::memory_order_relaxed) != nullptr) continue;
        lostReaderMs_[i].store(0, std::memory_order_relaxed);
        // The caller's class applies to the cue's page alone and is limited to 0 to 4; the pages
        // after it get 3.
        lowerPriority(i, i == q ? static_cast<std::uint8_t>(std::clamp(k, 0, 4)) : 3);
        if (claim(i)) {
            // Unlike in releaseAhead, the first page is marked too, because no voice is reading
            // the release yet.
            if (releaseIndex_ >= 0) markLookAhead(releaseFlags_[i]);
            push(i);
            touchPage(i);
        }
    }
}

void Source::prefetchRange(std::uint64_t f, std::uint64_t back) {
    SONNARIUS_REALTIME_FUNCTION();
    if (!isMain_ || frames_ == 0) return;
    // Stops at frame 0 when the range would reach back before the recording.
    const std::uint64_t first = f > back ? f - back : 0;
    // The range runs a tenth of a second past f, 4,800 frames at 48,000 Hz, and includes its last
    // frame. The early return for an empty recording keeps frames_ - 1 from wrapping.
    const std::uint64_t last = std::min<std::uint64_t>(f + rate_ / 10, frames_ - 1);
    if (first > last) return;
    if (snc2_) {  // blocks, not pages: the chunks of the range are asked for
        if (region_ != nullptr) prefetchSnc2Blocks(*region_->service(), *region_, coded_->tables, first, last + 1);
        return;
    }
    const std::uint64_t now = streamClockMs();
    for (std::uint64_t p = first / kPageFrames; p <= last / kPageFrames; ++p) {
        std::uint64_t hold = mainHoldMs_[p].load(std::memory_order_relaxed);
        // Raises the hold to 500 ms from now but never shortens a longer one. A failed exchange
        // reloads hold, so the loop ends as soon as another thread has stored a later time.
        while (hold < now + 500 && !mainHoldMs_[p].compare_exchange_weak(hold, now + 500, std::memory_order_relaxed)) {}
        if (pages_[p].load(std::memory_order_relaxed) != nullptr) continue;
        lowerPriority(p, 1);
        if (claim(p)) {
            std::uint64_t zero = 0;
            firstRequestMs_[p].compare_exchange_strong(zero, now, std::memory_order_relaxed);
            push(p);
            bump(streamCounters().loopPrefetches);
        }
    }
}

bool Source::framesReady(std::uint64_t first, std::uint64_t end) {
    SONNARIUS_REALTIME_FUNCTION();
    end = std::min(end, frames_);
    // An empty range, or one that starts beyond the recording, has nothing to wait for and counts
    // as ready. This also keeps end - 1 below from wrapping.
    if (first >= end) return true;
    if (snc2_) {
        if (region_ == nullptr) return true;
        const Snc2Span span = snc2ByteSpan(coded_->tables, first, end);
        ChunkRun run;
        // True is also the answer when the frames cannot be mapped to chunks, so a caller does not
        // wait for something that would never arrive.
        if (!span.ok || !region_->chunksOfBytes(span.begin, span.end + kSnc2PayloadSlack, run) ||
            region_->resident(run))
            return true;
        prefetchSnc2Blocks(*region_->service(), *region_, coded_->tables, first, end);
        return false;
    }
    // The end is exclusive: frames 16,000 to 16,384 need page 0 only. Missing pages are just
    // reported here, not requested, unlike the chunks above.
    for (std::uint64_t p = first / kPageFrames; p <= (end - 1) / kPageFrames; ++p)
        if (state(p) != PageState::Resident) return false;
    return true;
}

void Source::touchPage(std::uint64_t p) {
    SONNARIUS_REALTIME_FUNCTION();
    if (isMain_ || p >= pageCount_) return;
    if (releaseIndex_ >= 0) bump(streamCounters().requestsByRelease[releaseIndex_]);
    // countMissingPage measures from this time how long a page still on its way has been wanted.
    touchMs_[p].store(streamClockMs(), std::memory_order_relaxed);
}

}  // namespace sonnarius::snstream
