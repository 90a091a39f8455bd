#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json_value.h"
#include "player/base/file_contents.h"
#include "player/organ/organ.h"
#include "player/organ/organ_json.h"

namespace sonnarius::organ {

// The organ project is held to every document's bound.
inline constexpr std::uintmax_t kMaxOrganDocumentBytes = base::kMaxDocumentBytes;
// Stop-mapping and coupler offsets move a key (0..127) by at most this many semitones either way,
// so key plus offset always lies in a small range; a document with a larger one is refused.
inline constexpr int kMaxKeyOffset = 127;

// The document's text, read as every document is (base::readDocument): from the mounted container
// first, else from the disk; larger than 64 MiB is refused before anything is read ("<file> is
// larger than 67108864 bytes, the most a document may have"); a UTF-8 byte-order mark is removed,
// UTF-16 or UTF-32 text refused by name. Throws base::DocumentRefused, naming the file.
std::string readOrganDocument(const std::filesystem::path& path);

// The same document as the generic reader reads it (the sections the organ loader leaves to
// others: voicing, tuning, identity), from readOrganDocument's reading, once the organ's own
// reader (organFromDocument) has taken it: a document that reader refuses is refused in its words
// ("<file>: Organ JSON: missing/invalid integer 'schemaVersion'"), so that no reading of an organ
// takes what another refuses. A generic parse failure names the file: "<file>: Invalid number at
// JSON offset 12".
JsonValue parseOrganDocumentJson(const std::filesystem::path& path);
// The same of the text a run read from `path` and built its organ from (organFromDocument), which
// is not judged again.
JsonValue parseOrganDocumentJson(const std::string& text, const std::filesystem::path& path);

// Builds the organ from a parsed document, checking every rule in document order.
Organ buildOrgan(const OrganJsonValue& root);

// Reads, parses and builds; throws std::runtime_error with the first failing rule's message after
// the file's name ("A/organ.json: Organ JSON byte 35884: unexpected EOF"). The one reader of an
// organ project: every program and command that reads one names its file so. `text`, when given,
// receives the document's text as it was read, for what else the caller reads of that document.
Organ loadOrganProject(const std::string& utf8Path, std::string* text = nullptr);

// The same from the document's text as readOrganDocument read it, its failures naming `path`: for
// a run that keeps the text it read, so that what it builds and what it reads later (tremulants,
// swell boxes, voicing) come from one reading of the file.
Organ organFromDocument(const std::string& text, const std::filesystem::path& path);

}  // namespace sonnarius::organ
