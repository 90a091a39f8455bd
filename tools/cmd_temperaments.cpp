// sntool temperaments: id and name of the built-in temperaments and the custom ones of the
// settings folder, in the order the tuning window lists them.
#include <iostream>

#include "platform/settings_folder.h"
#include "platform/text.h"
#include "player/settings/custom_temperament.h"
#include "tools/command_registry.h"

using namespace sonnarius::settings;

namespace {

int runTemperaments(const sonnarius::tool::Args& args) {
    if (!args.empty()) throw sonnarius::tool::UsageError{"no arguments expected"};
    for (const sonnarius::settings::Temperament& t : sonnarius::settings::builtinTemperaments)
        std::cout << t.id << " " << sonnarius::wideToUtf8(t.displayName) << "\n";
    for (const sonnarius::settings::CustomTemperament& t : sonnarius::settings::scanCustomTemperaments(sonnarius::settingsDirectory()))
        std::cout << t.id << " " << t.name << "\n";
    return 0;
}

const sonnarius::tool::Registration temperamentsCommand{"temperaments", "temperaments", runTemperaments};

}  // namespace
