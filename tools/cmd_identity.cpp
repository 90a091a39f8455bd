// sntool identity ORGAN.json: the organ's sample-set and voicing identities.
#include <iostream>

#include "common/json_parser.h"
#include "player/base/file_contents.h"
#include "player/organ/organ_identity.h"
#include "tools/command_registry.h"

using namespace sonnarius::base;
using namespace sonnarius::organ;

namespace {

int runIdentity(const sonnarius::tool::Args& args) {
    if (args.size() != 1) throw sonnarius::tool::UsageError{"expected one organ project"};
    const sonnarius::JsonValue root = sonnarius::parseJson(sonnarius::base::readFileContents(args[0]));
    std::cout << "sampleset: " << sonnarius::organ::computeSampleSetId(root) << "\n";
    std::cout << "voicing: " << sonnarius::organ::computeVoicingIdentity(root) << "\n";
    return 0;
}

const sonnarius::tool::Registration identityCommand{"identity", "identity ORGAN.json", runIdentity};

}  // namespace
