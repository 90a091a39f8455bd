/*
 * Turns the sample records of one pack group into the entry list of a test container of roughly a
 * wanted size. The measured or default compression ratios feed the size estimates, and
 * planContainer uses those estimates to decide between one entry per record and a capped number of
 * shared entries per class. assignContainerEntries then carries out that plan record by record.
 * Both steps class PCM records by release flag and paged length, so they must go on using the same
 * paging. No state is kept between calls; everything passes through the arguments and results.
 */
#include "launcher/pack/container_plan.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/byte_order.h"
#include "common/checked_math.h"
#include "common/container_format.h"
#include "common/snc2_encoder.h"

namespace sonnarius::pack {

namespace {

constexpr double kGiB = 1073741824.0;
constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;

std::optional<SampleMetadata> metadataOf(const PackSample& s) {
    return parseSampleMetadata(s.metadata.data(), s.metadata.size());
}

bool isPcm(const SampleMetadata& m) { return m.sourceKind == 1; }

void copyReleaseValues(const PackSample& s, ContainerEntryPlan& e) {
    e.releaseLength = s.releaseLength;
    e.releaseDecay = s.releaseDecay;
    e.decayTimes = s.decayTimes;
}

}  // namespace

// Rounds up, so 8193 frames become 16384, while 0 stays 0.
std::uint64_t pagedFrames(std::uint64_t frames) { return ceilDiv(frames, kPageFrames) * kPageFrames; }

Snc2Ratios estimateSnc2Ratios(const DataPack& pack) {
    Snc2Ratios ratios{};
    for (int g = 0; g < 2; ++g) {
        for (int k = 0; k < 2; ++k) {
            const PackWave& wave = pack.waves[g][k];
            if (wave.left.empty()) {
                ratios[g][k] = k == kMainWave ? kDefaultMainRatio : kDefaultReleaseRatio;
                continue;
            }
            const Snc2Tables tables = buildSnc2Tables(encodeSnc2Stereo(wave.left, wave.right));
            // Each slot costs five table bytes on top of the payload; the divisor is the same
            // audio as 6-byte stereo PCM24 frames.
            const double stored = 5.0 * static_cast<double>(tables.slotCount()) + static_cast<double>(tables.payloadSize);
            ratios[g][k] = stored / (static_cast<double>(wave.left.size()) * 6.0);
        }
    }
    return ratios;
}

// For example, 8192 frames at ratio 0.53 give 26050.56 + 4 x 80 + 32 = 26402.56 bytes.
double estimateEntryBytes(std::uint64_t frames, double ratio) {
    return static_cast<double>(frames) * 6.0 * ratio + static_cast<double>(ceilDiv(frames, 2048)) * 16.0 * 5.0 + 32.0;
}

// A class of 10 records under a cap of 3 counts as 3 entries. Raising the cap can't lower the
// total, which the binary search in planContainer depends on.
double estimatePlanBytes(const SampleClasses& classes, double fixedBytes, int group, const Snc2Ratios& ratios,
                         std::uint64_t cap) {
    double total = fixedBytes;
    for (const auto& [key, count] : classes) {
        const double ratio = ratios[group][key.first ? kReleaseWave : kMainWave];
        total += estimateEntryBytes(key.second, ratio) * static_cast<double>(std::min(count, cap));
    }
    return total;
}

ContainerPlan planContainer(const DataPack& pack, int group, double targetGiB, const Snc2Ratios& ratios) {
    SampleClasses classes;
    double fixedBytes = 0;
    double sum = 0;
    for (const PackSample& s : pack.samples(group)) {
        const auto m = metadataOf(s);
        if (!m) continue;
        if (isPcm(*m)) {
            // The fit test uses the recorded lengths; the search below uses the paged ones.
            sum += estimateEntryBytes(m->frames, ratios[group][s.release ? kReleaseWave : kMainWave]);
            ++classes[{s.release, pagedFrames(m->frames)}];
        } else {
            sum += static_cast<double>(m->audioBytes);
            // These records get entries of their own whatever the variant count, so their bytes
            // stay outside the capped part of the estimate.
            fixedBytes += static_cast<double>(m->audioBytes);
        }
    }
    const double target = targetGiB * kGiB;
    if (sum <= target * 1.02) return ContainerPlan{true, 0};

    std::uint64_t lo = 1;
    std::uint64_t hi = 1;
    // At the largest class count no class is capped any more, so a higher cap would add nothing.
    for (const auto& [key, count] : classes) hi = std::max(hi, count);
    while (lo < hi) {
        const std::uint64_t mid = (lo + hi) / 2;
        // An estimate below the target rules out mid and all smaller caps; otherwise mid stays a
        // candidate. With bounds 1 and 10, mid is 5, leaving 6 to 10 or 1 to 5.
        if (estimatePlanBytes(classes, fixedBytes, group, ratios, mid) < target) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return ContainerPlan{false, static_cast<std::uint32_t>(std::min<std::uint64_t>(lo, 0xFFFFFFFFu))};
}

// The header may already be changed when this returns false, since the data size is stored before
// the RIFF size is checked; callers should pass a copy.
bool patchWaveSizes(std::vector<std::uint8_t>& header, std::uint64_t newDataBytes, std::uint64_t trailerBytes) {
    if (header.size() < 20 || std::memcmp(header.data() + header.size() - 8, "data", 4) != 0) return false;
    if (newDataBytes > k4GiB - 16) return false;
    storeLe32(header.data() + header.size() - 4, static_cast<std::uint32_t>(newDataBytes));
    std::uint64_t riffSize = 0;
    // The RIFF size leaves out its own first 8 bytes: a 44-byte header, 49152 data bytes and no
    // trailer give 49188.
    if (!checkedAdd(header.size() - 8, newDataBytes, riffSize) || !checkedAdd(riffSize, trailerBytes, riffSize) ||
        riffSize > 0xFFFFFFFFu)
        return false;
    storeLe32(header.data() + 4, static_cast<std::uint32_t>(riffSize));
    return true;
}

EntryAssignment assignContainerEntries(const DataPack& pack, int group, const ContainerPlan& plan) {
    EntryAssignment a;
    const std::vector<PackSample>& samples = pack.samples(group);
    // At least 1, because the variant number is taken modulo this value.
    const std::uint64_t variants = std::max<std::uint32_t>(1, plan.variantsPerClass);
    std::map<std::pair<bool, std::uint64_t>, std::uint64_t> classCounters;
    // (release, paged frames, variant) -> entry: release flag first, then length, then variant.
    std::map<std::tuple<bool, std::uint64_t, std::uint64_t>, std::size_t> variantIndex;
    a.samples.reserve(samples.size());

    auto ownEntry = [&](const PackSample& s, const SampleMetadata& m, bool zeroFilled) {
        ContainerEntryPlan e;
        e.frames = m.frames;
        e.plainBytes = m.audioBytes;
        e.release = s.release;
        e.zeroFilled = zeroFilled;
        copyReleaseValues(s, e);
        a.entries.push_back(e);
        a.samples.push_back({a.entries.size() - 1, s.metadata, m.audioBytes});
    };

    for (const PackSample& s : samples) {
        const auto parsed = metadataOf(s);
        if (!parsed) {
            // Entries assigned before the failing record remain in the result, so the error text
            // has to be checked first.
            a.error = "invalid metadata in data pack: " + s.name;
            return a;
        }
        const SampleMetadata& m = *parsed;
        std::uint64_t pcmBytes = 0;
        if ((isPcm(m) && !checkedMul(m.frames, 6, pcmBytes)) || pcmBytes >= k4GiB || m.audioBytes >= k4GiB) {
            a.error = "sample of 4 GiB or more in data pack: " + s.name;
            return a;
        }
        if (!isPcm(m) || plan.oneEntryPerSample) {
            ownEntry(s, m, !isPcm(m));
            continue;
        }
        const std::uint64_t paged = pagedFrames(m.frames);
        const std::uint64_t bytes = paged / kPageFrames * kPageBytes;
        SampleMetadata copy = m;
        copy.frames = paged;
        copy.audioBytes = bytes;
        if (bytes >= k4GiB || !patchWaveSizes(copy.header, bytes, copy.trailer.size())) {
            // Uses the untouched metadata at its recorded length, not the partly patched copy.
            ownEntry(s, m, false);
            continue;
        }
        // Counts from 0 within the class: with three variants, five records take variants 0, 1, 2,
        // 0, 1.
        const std::uint64_t v = classCounters[{s.release, paged}]++;
        const auto key = std::make_tuple(s.release, paged, v % variants);
        auto it = variantIndex.find(key);
        if (it == variantIndex.end()) {
            ContainerEntryPlan e;
            e.frames = paged;
            e.plainBytes = bytes;
            e.release = s.release;
            // A shared entry keeps the release values of the first record that reached it; later
            // records only refer to it.
            copyReleaseValues(s, e);
            a.entries.push_back(e);
            it = variantIndex.emplace(key, a.entries.size() - 1).first;
        }
        a.samples.push_back({it->second, serializeSampleMetadata(copy), bytes});
    }
    return a;
}

}  // namespace sonnarius::pack
