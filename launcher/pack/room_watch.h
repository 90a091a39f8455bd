#pragma once
#include <cstdint>
#include <functional>
#include <string>

// How a large write watches the room left on its drive while it writes: another program may take
// space meanwhile. Asked with the bytes written so far, before each further part; the reason the
// writing must stop (its rest would not leave the reserve free), or empty to go on. An empty
// function watches nothing.
namespace sonnarius::pack {

using RoomWatch = std::function<std::string(std::uint64_t writtenBytes)>;

}  // namespace sonnarius::pack
