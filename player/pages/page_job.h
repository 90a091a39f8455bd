#pragma once
#include <cstdint>
#include <memory>

namespace sonnarius::snstream {

class Source;

// One page the stream service's queue holds for the I/O workers, in the order it was queued.
// The manager thread makes it; the workers pick it (job_rules.h) under the service's lock.
struct PageJob {
    std::shared_ptr<Source> source;
    std::uint64_t page = 0;
    std::uint64_t sequence = 0;
    std::uint64_t enqueueNs = 0;  // the steady clock when queued: the queue wait the statistics report
    std::uint64_t queuedMs = 0;   // the stream clock when queued: what expiry ages a job by
};

}  // namespace sonnarius::snstream
