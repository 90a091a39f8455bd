#include "player/samples/container_entry_stream.h"

namespace sonnarius::samples {

std::unique_ptr<SampleReader> openContainerEntryStream(const ContainerFile&, const ContainerEntry&, const SampleKey&,
                                                       bool, const std::vector<SampleLoop>&, std::uint32_t,
                                                       std::int64_t) {
    return nullptr;
}

}  // namespace sonnarius::samples
