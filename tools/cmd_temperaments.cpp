// sntool temperaments: id and name of the built-in temperaments and the custom ones of the
// settings folder, in the order the tuning window lists them.
#include <iostream>
#include <string>
#include <vector>

#include "platform/settings_folder.h"
#include "platform/text.h"
#include "player/settings/custom_temperament.h"
#include "tools/command_registry.h"

using namespace sonnarius::settings;

namespace {

int runTemperaments(const sonnarius::tool::Args& args) {
    if (!args.empty()) throw sonnarius::tool::UsageError{"no arguments expected"};
    std::string out;  // printed whole once the settings folder was scanned
    for (const sonnarius::settings::Temperament& t : sonnarius::settings::builtinTemperaments)
        out += std::string(t.id) + " " + sonnarius::wideToUtf8(t.displayName) + "\n";
    std::vector<std::string> notes;
    for (const sonnarius::settings::CustomTemperament& t :
         sonnarius::settings::scanCustomTemperaments(sonnarius::settingsDirectory(), &notes))
        out += t.id + " " + t.name + "\n";
    // Files skipped and ids two files share go to standard error, so the list stays clean.
    for (const std::string& note : notes) std::cerr << note << '\n';
    std::cout << out;
    return 0;
}

const sonnarius::tool::Registration temperamentsCommand{
    "temperaments", "temperaments", runTemperaments,
    "list the built-in and custom temperaments (id and name) in the tuning window's order"};

}  // namespace
