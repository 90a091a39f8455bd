/*
 * Parses one JSON document and prints its canonical text, then a 64-bit FNV-1a hash of it. Both
 * lines are made from the parsed value, not from the file's bytes, so files that differ in
 * whitespace alone print the same.
 */
#include "tools/command_registry.h"

#include <cstdint>
#include <iostream>

#include "common/fnv1a.h"
#include "common/identifier.h"
#include "common/json_hash.h"
#include "common/json_parser.h"
#include "player/base/file_contents.h"
#include "tools/document_file.h"

using namespace sonnarius::base;

// sntool json FILE: line 1 the canonical text of the document, line 2 "fnv1a64 " and its hash
// from the offset basis.
namespace {
int runJson(const sonnarius::tool::Args& args) {
    sonnarius::tool::rejectUnknownOptions(args);
    if (args.size() != 1) throw sonnarius::tool::UsageError{"json needs exactly one FILE"};
    sonnarius::JsonValue value = sonnarius::tool::parseDocumentFile(args[0]);
    // hashJsonValue updates this in place, so it has to hold the offset basis before the call.
    std::uint64_t hash = sonnarius::kFnv1aOffsetBasis;
    sonnarius::hashJsonValue(value, hash);
    std::cout << sonnarius::canonicalJsonText(value) << "\nfnv1a64 " << sonnarius::hex16(hash) << "\n";
    return 0;
}
const sonnarius::tool::Registration jsonRegistration{
    "json", "json FILE", runJson, "parse a JSON document; print its canonical text and FNV-1a hash",
    "Line 1 is the canonical text (members sorted, strings as s:TEXT, every value followed by a\n"
    "comma inside containers), line 2 \"fnv1a64 \" and the 16-digit hash of that text.\n"};
}  // namespace
