#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// The bytes of one page as read from disk or decrypted, before they become a page buffer.
namespace sonnarius::snstream {

// One thread's set-up storage for reading pages: allocated once by the code that sets up a thread
// that loads pages (an I/O worker) and installed for the thread's life with PageReadBufferScope,
// so that a page read neither allocates nor faults in a fresh buffer per page.
class PageReadBuffer {
public:
    // Room for the largest page: two channels of 16,384 frames of 3 bytes.
    PageReadBuffer();
    ~PageReadBuffer();
    PageReadBuffer(const PageReadBuffer&) = delete;
    PageReadBuffer& operator=(const PageReadBuffer&) = delete;

    std::uint8_t* data() { return bytes_.get(); }
    std::size_t size() const;
    // Room for a page's coded payload in plain, so a coded page is decrypted in one pass.
    std::span<std::uint8_t> payloadScratch() { return {payload_.get(), payloadSize()}; }
    static std::size_t payloadSize();

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::unique_ptr<std::uint8_t[]> payload_;
};

// Installs a buffer as the calling thread's for as long as it lives (nests; the outer resumes).
class PageReadBufferScope {
public:
    explicit PageReadBufferScope(PageReadBuffer& buffer);
    ~PageReadBufferScope();
    PageReadBufferScope(const PageReadBufferScope&) = delete;
    PageReadBufferScope& operator=(const PageReadBufferScope&) = delete;

private:
    PageReadBuffer* previous_;
};

// The calling thread's installed buffer, or null on a thread that set up none.
PageReadBuffer* currentPageReadBuffer();

}  // namespace sonnarius::snstream
