// The table of the player's options the sntool commands apply: its rows name options the player
// knows, every option of the layers' tables falls under a row or a group of its own, and a refused
// option leaves the command's records as they were.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "player/loading/load_config.h"
#include "player/loading/player_options.h"
#include "player/pages/stream_options.h"
#include "player/program/command_options.h"
#include "player/program/layer_option_tables.h"
#include "player/samples/option_table.h"
#include "player/samples/sample_read_options.h"

namespace sonnarius::program {
namespace {

constexpr std::string_view kNoRow = "no command applies an option of the player before";

// Records of the test's own for the layers' options.
struct OwnLayers {
    snstream::StreamSettings stream;
    snstream::LoadOptionFlags load;
    loading::LoadConfig config;
    samples::SampleReadOptions reads;
    PlayerLayerTables tables{loading::PlayerOptionRecords{stream, load, config, reads}};
};

// A row whose key the player's reader does not know (a key misspelt, an option renamed) would
// leave that option to the catch-all refusal, and its row would say nothing true.
TEST(CommandOptions, EveryRowNamesAnOptionThePlayerKnows) {
    for (const OptionRowSample& row : optionRowSamples()) {
        OwnLayers layers;
        CommandLineContext context;
        context.layers = &layers.tables;
        RunOptions options;
        std::string malformed;
        std::vector<std::string> warnings;
        EXPECT_TRUE(readRunOption(row.argument, options, context, malformed, &warnings)) << row.argument;
        EXPECT_EQ(malformed, "") << row.argument;
        EXPECT_EQ(warnings, std::vector<std::string>{}) << row.argument;
        for (const OptionCommand command : {OptionCommand::render, OptionCommand::smf}) {
            const OptionUse use = optionUse(command, row.argument);
            EXPECT_EQ(std::string(use.why).find(kNoRow), std::string::npos) << row.argument;
            EXPECT_NE(use.applied, !use.why.empty()) << row.argument << ": applied, or refused with why";
        }
    }
}

template <class Record>
void expectEveryKeyJudged(std::span<const samples::OptionRow<Record>> table) {
    for (const samples::OptionRow<Record>& row : table) {
        const bool whole = row.form == samples::OptionForm::Switch;
        const std::string argument = std::string(row.key) + (whole ? "" : "1");
        for (const OptionCommand command : {OptionCommand::render, OptionCommand::smf}) {
            const OptionUse use = optionUse(command, argument);
            EXPECT_EQ(std::string(use.why).find(kNoRow), std::string::npos) << argument;
        }
    }
}

// An option added to a layer's table falls under that table's group (refused with its why) until
// a row says a command applies it.
TEST(CommandOptions, EveryOptionOfTheLayersTablesIsJudged) {
    expectEveryKeyJudged(snstream::streamOptionTable());
    expectEveryKeyJudged(snstream::loadOptionTable());
    expectEveryKeyJudged(loading::loadConfigOptionTable());
    expectEveryKeyJudged(samples::sampleReadOptionTable());
}

// A refused option is not read: the layers' records the command hands on stay as they were, and
// so do its run options; one it applies is read as the player reads it, warnings and all.
TEST(CommandOptions, ARefusedOptionLeavesTheRecordsAsTheyWere) {
    OwnLayers layers;
    CommandLineContext context;
    context.layers = &layers.tables;
    RunOptions options;
    std::string malformed;
    std::vector<std::string> warnings;
    const auto headMain = layers.load.headMainMs;
    EXPECT_NE(readCommandOption(OptionCommand::render, "headmain=5", options, context, malformed, &warnings), "");
    EXPECT_EQ(layers.load.headMainMs, headMain);
    EXPECT_NE(readCommandOption(OptionCommand::render, "workers=4", options, context, malformed, &warnings), "");
    EXPECT_EQ(options.renderWorkers, RunOptions{}.renderWorkers);
    EXPECT_EQ(readCommandOption(OptionCommand::render, "loopleadms=150.9", options, context, malformed, &warnings), "");
    EXPECT_EQ(layers.load.loopLeadMs, 150u);
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_EQ(readCommandOption(OptionCommand::smf, "midimap=1:3", options, context, malformed, &warnings), "");
    EXPECT_EQ(options.midiMap[0], 3);
    EXPECT_EQ(malformed, "");
}

}  // namespace
}  // namespace sonnarius::program
