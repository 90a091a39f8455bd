#pragma once
#include <array>
#include <memory>
#include <new>

#include "player/engine/kernels/sub_block.h"
#include "player/engine/render/slot_players.h"
#include "player/engine/voice/voice.h"
#include "player/pages/render_scope.h"
#include "player/samples/snc2_decoder.h"

// One render thread's part of the sample render job: its bus, the per-player block outputs and
// peaks, the verification copies and the stream layer's record, all allocated at set-up.
namespace sonnarius::engine::render {

struct SampleRenderWorker {
    SampleRenderWorker(SlotPlayers& players, std::uint32_t index) : context(players.context(index)) {}
    voice::VoiceContext context;
    float* bus = nullptr;              // the share in hand's sum
    double* total = nullptr;           // the exact total of the worker's shares in the pass
    std::uint8_t busPerspectives = 0;  // bit p: the share added something into perspective p
    std::uint32_t index = 0;
    // Per player a sub-block's left channel, then its right; its frame peaks, one row per player; a
    // fading tail's gain per frame of the sub-block.
    alignas(64) std::array<float, voice::kPerspectives * 2 * kernels::kMaxSubBlockFrames> out{};
    alignas(64) std::array<float, voice::kPerspectives * kernels::kPeakRowStride> peaks{};
    alignas(64) std::array<double, kernels::kMaxSubBlockFrames> fade{};
    // The batched tail kernel's staging: a player's release frames decrypted or decoded to
    // interleaved floats (a release block's stage each), and the plain bytes of one counter-mode range.
    static constexpr std::size_t kTailStageFrames = voice::kReleaseStageFrames;
    static constexpr std::size_t kTailStageBytes = 3328;
    alignas(64) std::array<float, voice::kPerspectives * 2 * kTailStageFrames> tailStage{};
    alignas(64) std::array<std::uint8_t, kTailStageBytes> tailBytes{};
    // The verification's second decode of a coded range: left then right, with the decoder's slack.
    static constexpr std::size_t kTailVerifyValues = kTailStageFrames + samples::kSnc2FramesSlack;
    alignas(64) std::array<float, 2 * kTailVerifyValues> tailVerify{};
    // Miss-level accounting of the slot in hand: the pass's record, whether the pass keeps it, the
    // record's silent reads before the slot and the block peak of each perspective.
    snstream::RenderRecord* record = nullptr;
    bool missLevel = false;
    std::uint64_t lostBefore[2][voice::kPerspectives] = {};
    std::array<float, voice::kPerspectives> blockPeak{};
    std::array<voice::Voice*, voice::kPerspectives> copies{};  // verification copies, built at set-up
    snstream::RenderScope scope;
    struct FreeVoices {
        void operator()(voice::Voice* v) const { ::operator delete(v); }
    };
    std::unique_ptr<voice::Voice, FreeVoices> copyStore;
    // The per-slot counts of a pass, kept by the worker and added to the shared counters once at
    // the end of its share: an atomic add per slot on one line that every worker writes costs a
    // cross-core transfer each time.
    struct Tally {
        std::uint64_t heldBlockSlots = 0;
        std::uint64_t heldFrameSlots = 0;
        std::uint64_t fusedPlayers = 0;
        std::uint64_t releaseBlockSlots = 0;
        std::uint64_t frameSlots = 0;
        std::uint64_t kernelSlots = 0;
        std::uint64_t kernelPlayers = 0;
        std::uint64_t kernelSincPlayers = 0;
        std::uint64_t toneStagePlayers = 0;
        std::uint64_t bandStagePlayers = 0;
        std::uint64_t biquadPlayers = 0;
    };
    Tally tally;

    float* left(std::size_t p) { return &out[p * 2 * kernels::kMaxSubBlockFrames]; }
    float* right(std::size_t p) { return &out[p * 2 * kernels::kMaxSubBlockFrames + kernels::kMaxSubBlockFrames]; }
};

}  // namespace sonnarius::engine::render
