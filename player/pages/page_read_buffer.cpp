/*
 * Gives each thread its own pointer to a page-reading buffer, which scopes set and put back.
 */
#include "player/pages/page_read_buffer.h"

#include "player/pages/page_pool.h"
#include "player/samples/snc2_decoder.h"

namespace sonnarius::snstream {
namespace {
thread_local PageReadBuffer* installed = nullptr;
}

PageReadBuffer::PageReadBuffer()
    : bytes_(std::make_unique<std::uint8_t[]>(kPcm24PageBytes)),
      payload_(std::make_unique<std::uint8_t[]>(samples::kSnc2StagedPageScratch)) {}

PageReadBuffer::~PageReadBuffer() = default;

std::size_t PageReadBuffer::size() const { return kPcm24PageBytes; }

std::size_t PageReadBuffer::payloadSize() { return samples::kSnc2StagedPageScratch; }

PageReadBufferScope::PageReadBufferScope(PageReadBuffer& buffer) : previous_(installed) { installed = &buffer; }

// Scopes on a thread must end in reverse order, since each restores the pointer it found; only the
// address is held, so the buffer must outlive its scope.
PageReadBufferScope::~PageReadBufferScope() { installed = previous_; }

PageReadBuffer* currentPageReadBuffer() { return installed; }

}  // namespace sonnarius::snstream
