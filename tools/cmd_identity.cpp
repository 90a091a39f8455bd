// sntool identity ORGAN.json: the organ's sample-set and voicing identities.
#include <iostream>

#include "common/json_parser.h"
#include "player/base/file_contents.h"
#include "player/organ/organ_identity.h"
#include "player/organ/organ_project.h"
#include "tools/command_registry.h"
#include "tools/document_file.h"

using namespace sonnarius::base;
using namespace sonnarius::organ;

namespace {

// The document is parsed once and both identities are computed from that one tree, so the two
// printed lines describe the same reading of the file. Failures leave as exceptions; 0 is the one
// code returned here.
int runIdentity(const sonnarius::tool::Args& args) {
    // Comes before the count, so a mistyped option is reported as such and not as a surplus
    // argument.
    sonnarius::tool::rejectUnknownOptions(args);
    if (args.size() != 1) throw sonnarius::tool::UsageError{"expected one organ project"};
    const sonnarius::JsonValue root = sonnarius::organ::parseOrganDocumentJson(args[0]);
    // Both identities first: a document that fails leaves nothing on standard output.
    const std::string sampleSet = sonnarius::organ::computeSampleSetId(root);
    const std::string voicing = sonnarius::organ::computeVoicingIdentity(root);
    std::cout << "sampleset: " << sampleSet << "\nvoicing: " << voicing << "\n";
    return 0;
}

// Constructed during static initialisation, which hands runIdentity to the registry before main
// starts.
const sonnarius::tool::Registration identityCommand{
    "identity", "identity ORGAN.json", runIdentity, "the sample-set and voicing identities of an organ project",
    "Prints two lines, \"sampleset: ID\" and \"voicing: ID\", the identities the player files voicing\n"
    "profiles and caches under. A document the player refuses as an organ project is refused\n"
    "with its words (exit code 1).\n"};

}  // namespace
