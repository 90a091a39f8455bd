/*
 * Moves voicing commands from the link's ring into the design-tool layer, `designerVoicing`, and
 * queues a re-design for what changed. The organ's own records are only read, so a reset can empty
 * the layer without losing them. Commands apply in ring order, so those behind a reset fill the
 * emptied layer anew.
 */
#include "player/designer/live_voicing_intake.h"

#include <algorithm>

namespace sonnarius::live {

std::size_t drainLiveVoicingCommands(LiveRemoteServer& server, settings::OrganVoicing& voicing,
                                     settings::VoicingUpdater& updates, std::size_t limit) {
    settings::DesignerLiveCounters& counters = voicing.designerLive;
    LiveVoicingCommand command;
    std::size_t taken = 0;
    // The limit is tested before the pop, so a command beyond it stays in the ring for a later
    // call. Resets and unmatched pipes use up the limit too.
    for (; taken < limit && server.popVoicingCommand(command); ++taken) {
        if (command.rank < 0) {
            voicing.designerVoicing.clear();
            updates.queueAllVoicingUpdates();
            ++counters.resets;
            continue;
        }
        const int note = static_cast<int>(command.note);
        if (voicing.organVoicing.count({command.rank, note}) == 0) {
            ++counters.unmatchedPipes;
            continue;
        }
        // The organ's own record, not an earlier design-tool one, is what the tool's values replace.
        settings::VoicingValues values = voicing.organVoicing.at({command.rank, note});
        values.pitchCents = command.pitchCents;
        values.gainDb = 0;
        // At least one and at most three perspectives are written: a count of 0 gives 1, a count
        // of 5 gives 3. Perspectives past that keep the organ's values copied above.
        const std::size_t used = static_cast<std::size_t>(std::clamp(voicing.perspectiveCount, 1, 3));
        for (std::size_t p = 0; p < used && p < command.perspectives.size(); ++p) {
            const LivePerspectiveVoicing& v = command.perspectives[p];
            values.perspectiveGainDb[p] = v.perspectiveGainDb;
            values.toneGainDb[p] = v.toneGainDb;
            values.toneFreqOctaves[p] = v.toneFreqOctaves;
            values.presenceGainDb[p] = v.presenceGainDb;
            values.presenceFreqOctaves[p] = v.presenceFreqOctaves;
        }
        voicing.designerVoicing[{command.rank, note}] = values;
        updates.queueVoicingUpdate(command.rank, note);
        ++counters.valuesReceived;
    }
    return taken;
}

}  // namespace sonnarius::live
