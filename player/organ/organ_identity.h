#pragma once
#include <string>

#include "common/json_value.h"

// Identities computed from the parsed organ project, so that a document written for another set
// of recordings, or another voicing of the organ, is recognised and not applied.
namespace sonnarius::organ {

// "set:" + organ.sampleSetId when that is a non-empty string, else "manifest-v1-" + 16 hex
// digits of the FNV-1a hash of the manifest (perspective ids, ranks with their sample paths,
// pipes with their Main recordings). Throws "Expected JSON object" for a malformed structure.
std::string computeSampleSetId(const JsonValue& root);

// [organ.version + "/"] + the manifest identity (always the "manifest-v1-" form) + "/voicing-" +
// 16 hex digits of the canonical hash of the voicing data.
std::string computeVoicingIdentity(const JsonValue& root);

}  // namespace sonnarius::organ
