#include "player/engine/block/engine_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace sonnarius::engine::block {
namespace {

// Unsigned decimal as the player reads it: a leading minus wraps around (and the clamp then
// takes the upper limit); anything else that is not a whole number is refused.
bool readUnsigned(const std::string& text, std::uint64_t& out) {
    const bool negative = !text.empty() && text[0] == '-';
    const char* begin = text.data() + (negative ? 1 : 0);
    const char* end = text.data() + text.size();
    std::uint64_t value = 0;
    const auto [last, ec] = std::from_chars(begin, end, value);
    if (begin == end || last != end) return false;
    out = ec == std::errc() ? (negative ? std::numeric_limits<std::uint64_t>::max() : value)
                            : std::numeric_limits<std::uint64_t>::max();
    return true;
}

std::uint32_t clampTo(std::uint64_t value, std::uint32_t low, std::uint32_t high) {
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(value, low, high));
}

}  // namespace

bool readEngineOption(const std::string& word, EngineOptions& options, std::string& error) {
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos || equals == 0) {
        error = "player option \"" + word + "\" is not KEY=VALUE";
        return false;
    }
    const std::string key = word.substr(0, equals);
    const std::string value = word.substr(equals + 1);
    // Switches match the whole word only.
    if (word == "pinworkers=1") {
        options.pinWorkers = true;
        return true;
    }
    if (word == "threadcycles=1") {
        options.threadCycles = true;
        return true;
    }
    if (word == "prefetchlist=0") {
        options.prefetchList = false;
        return true;
    }
    if (key == "r2prefetch" || key == "renderpath") {
        static constexpr const char* kR2[] = {"noteon", "delayed", "resident"};
        static constexpr const char* kPath[] = {"direct", "borrow", "copy"};
        const bool r2 = key == "r2prefetch";
        for (std::uint8_t i = 0; i < 3; ++i) {
            if (value == (r2 ? kR2[i] : kPath[i]) || (r2 && value == std::to_string(i))) {
                (r2 ? options.r2Prefetch : options.renderPath) = i;
                return true;
            }
        }
        error = "player option \"" + word + "\": unknown value";
        return false;
    }
    if (key == "polymgr" || key == "polydebug" || key == "polystages") {  // lenient: no number reads as 0
        std::int64_t n = 0;
        std::from_chars(value.data(), value.data() + value.size(), n);
        if (key == "polymgr") options.polyManager = static_cast<std::uint8_t>(std::clamp<std::int64_t>(n, 0, 2));
        if (key == "polydebug") options.living.polyDebug = n != 0;
        if (key == "polystages") options.living.polyStages = static_cast<std::uint32_t>(n) & 0x7f;
        return true;
    }
    if (word == "polygather=0") {
        options.living.polyGather = false;
        return true;
    }
    if (key == "windlp") {
        if (value != "0" && value != "1") {
            error = "player option \"" + word + "\": 0 or 1";
            return false;
        }
        options.living.windLowpass = value == "1";
        return true;
    }
    if (key == "polyfloor" || key == "polymargin" || key == "polysilence" || key == "windpercent" ||
        key == "attractionpercent") {
        // Decibels in tenths for the first three, whole percent for the others.
        double v = 0;
        const auto [last, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
        if (value.empty() || ec != std::errc() || last != value.data() + value.size() || !std::isfinite(v)) {
            error = "player option \"" + word + "\" needs a number";
            return false;
        }
        if (key == "windpercent") {
            options.living.windPercent = static_cast<std::int32_t>(std::clamp(v, 0.0, 200.0));
        } else if (key == "attractionpercent") {
            options.living.attractionPercent = static_cast<std::int32_t>(std::clamp(v, 0.0, 100.0));
        } else {
            const auto tenths = static_cast<std::int32_t>(std::lround(std::clamp(v, -200.0, 200.0) * 10.0));
            (key == "polyfloor"    ? options.living.polyFloorTenthsDb
             : key == "polymargin" ? options.living.polyMarginTenthsDb
                                   : options.living.polySilenceTenthsDb) = tenths;
        }
        return true;
    }
    std::uint64_t n = 0;
    const bool numeric = readUnsigned(value, n);
    if (key == "poolslots" || key == "poly" || key == "stereopoly" || key == "fadeat" || key == "tails" ||
        key == "tailfade" || key == "workerspin" || key == "asiowarmup") {
        if (!numeric) {
            error = "player option \"" + word + "\" needs a whole number";
            return false;
        }
    }
    if (key == "poolslots") {
        options.poolSlots = clampTo(n, 512, 16384);
    } else if (key == "poly" || key == "stereopoly") {
        options.polySet = true;
        options.polyLimit = clampTo(n, 3, 3 * options.poolSlots);
    } else if (key == "fadeat") {
        options.fadeAtPercent = clampTo(n, 1, 99);
        options.fadeAtSet = true;
    } else if (key == "tails") {
        options.tailsPerPipe = clampTo(n, 0, 16);
    } else if (key == "tailfade") {
        options.tailFadeMs = clampTo(n, 50, 2000);
    } else if (key == "workerspin") {
        options.workerSpinUs = clampTo(n, 0, 20000);
    } else if (key == "asiowarmup") {
        options.warmupMs = clampTo(n, 0, 5000);
    } else {
        error = "unknown player option \"" + word + "\"";
        return false;
    }
    return true;
}

living::LivingOrganOptions livingOrganOptions(const EngineOptions& options) {
    living::LivingOrganOptions out = options.living;
    out.polyManager = options.polyManager;
    if (options.polySet) out.polyLimit = options.polyLimit;
    if (options.fadeAtSet) out.fadeAtPercent = options.fadeAtPercent;
    return out;
}

void applyEngineOptions(const EngineOptions& options, VoiceEngineSetup& setup) {
    setup.pool.slotCount = options.poolSlots;
    setup.pool.classic.limit = options.polySet ? options.polyLimit : 3 * options.poolSlots;
    setup.pool.classic.fadeAtPercent = options.fadeAtPercent;
    setup.pool.classic.tailsPerPipe = options.tailsPerPipe;
    setup.pool.classic.tailFadeMs = options.tailFadeMs;
    setup.workers.workerSpinUs = options.workerSpinUs;
    setup.workers.pinWorkers = options.pinWorkers;
    setup.workers.threadCycles = options.threadCycles;
    setup.prefetch.perWorkerLists = options.prefetchList;
    setup.prefetch.r2Prefetch = options.r2Prefetch;
    setup.warmupFrames = (std::uint64_t{setup.sampleRate} * options.warmupMs + 999) / 1000;
    setup.polyGather = options.living.polyGather;
}

}  // namespace sonnarius::engine::block
