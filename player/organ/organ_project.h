#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "player/organ/organ.h"
#include "player/organ/organ_json.h"

namespace sonnarius::organ {

inline constexpr std::uintmax_t kMaxOrganDocumentBytes = 64ull * 1024 * 1024;
// Stop-mapping and coupler offsets move a key (0..127) by at most this many semitones either way,
// so key plus offset always lies in a small range; a document with a larger one is refused.
inline constexpr int kMaxKeyOffset = 127;

// The document's bytes: from the mounted container first, else from the disk; larger than
// 64 MiB fails "<file>: Invalid/too large organ JSON" before anything is read. A leading
// byte-order mark is removed. Every failure names the file.
std::string readOrganDocument(const std::filesystem::path& path);

// Builds the organ from a parsed document, checking every rule in document order.
Organ buildOrgan(const OrganJsonValue& root);

// Reads, parses and builds; throws std::runtime_error with the first failing rule's message after
// the file's name ("A/organ.json: Organ JSON byte 35884: unexpected EOF"). The one reader of an
// organ project: every program and command that reads one names its file so.
Organ loadOrganProject(const std::string& utf8Path);

}  // namespace sonnarius::organ
