#pragma once
#include <string>

#include "player/organ/organ.h"

// The player entry's loading of the organ named by organjson=. A failure's text is meant for an
// error message box titled "Organ definition", after which the program ends.
namespace sonnarius::organ {

// Refuses an organ the player cannot play: "Organ JSON has no perspectives. Configure them in the
// designer." or "Organ JSON has no manuals".
void checkPlayableOrgan(const Organ& organ);

// Loads the organ project, checks it and puts it into the installed LoadedOrgan (currentOrgan).
// Nothing changes when it throws; its failures name the file.
void loadCurrentOrgan(const std::string& organJsonPath);
// The same from the document's text as it was read from `organJsonPath`.
void loadCurrentOrgan(const std::string& organJsonPath, const std::string& documentText);

}  // namespace sonnarius::organ
