/*
 * Converts phase records to and from bytes, with both directions using the same field order: three
 * measurements, the analysed flag, then for each of three releases a gain, a point count and its
 * points. Reading stops at the first field that is missing, not finite or over the point limit.
 * Writing checks none of this, so a NaN or an overlong list goes out and is refused when read
 * back.
 */
#include "player/samples/phase_record.h"

#include <cmath>

namespace sonnarius::samples {

namespace {
bool finiteF64(ByteCursor& in, double& v) { return in.f64(v) && std::isfinite(v); }
bool finiteF32(ByteCursor& in, float& v) { return in.f32(v) && std::isfinite(v); }
}  // namespace

bool readPhaseRecord(ByteCursor& in, PhaseRecord& record, std::uint32_t maxPoints) {
    // After a false return the record keeps the fields read up to the failure, so it is complete
    // only on true.
    record = PhaseRecord{};
    for (auto& m : record.measurements) {
        if (!finiteF64(in, m.re) || !finiteF64(in, m.im) || !finiteF64(in, m.energy) || !in.u64(m.windowFrames) ||
            !finiteF64(in, m.level))
            return false;
    }
    std::uint8_t analysed = 0;
    if (!in.u8(analysed)) return false;
    record.match.analysed = analysed != 0 ? 1 : 0;
    for (int r = 0; r < 3; ++r) {
        std::uint32_t count = 0;
        if (!finiteF32(in, record.match.gain[r]) || !in.u32(count) || count > maxPoints) return false;
        // Each point takes 8 bytes: a count the data cannot hold fails before any allocation.
        if (count > in.remaining() / 8) return false;
        auto& points = record.match.points[r];
        points.resize(count);
        for (auto& p : points)
            if (!in.u32(p.frame) || !finiteF32(in, p.levelRatio)) return false;
    }
    return true;
}

void writePhaseRecord(std::vector<std::uint8_t>& out, const PhaseRecord& record) {
    ByteWriter w(out);
    for (const auto& m : record.measurements) {
        w.f64(m.re);
        w.f64(m.im);
        w.f64(m.energy);
        w.u64(m.windowFrames);
        w.f64(m.level);
    }
    w.u8(record.match.analysed != 0 ? 1 : 0);
    for (int r = 0; r < 3; ++r) {
        w.f32(record.match.gain[r]);
        w.u32(static_cast<std::uint32_t>(record.match.points[r].size()));
        for (const auto& p : record.match.points[r]) {
            w.u32(p.frame);
            w.f32(p.levelRatio);
        }
    }
}

}  // namespace sonnarius::samples
