#pragma once
// The SNORG01 container format: codecs shared by the player's reader and the launcher's writer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonnarius {

inline constexpr std::size_t kContainerHeaderSize = 4096;
inline constexpr std::size_t kFooterSlotSize = 128;
inline constexpr std::size_t kFooterSlotOffsets[2] = {512, 1024};
inline constexpr std::uint8_t kContainerMagic[8] = {'S', 'N', 'O', 'R', 'G', '0', '1', 0};
inline constexpr std::uint32_t kContainerFormatVersion = 1;
inline constexpr std::size_t kEntryAlignment = 4096;
// The fixed bytes of a directory record besides its name and extra bytes.
inline constexpr std::size_t kEntryRecordFixedSize = 76;

// Entry kinds and flags.
inline constexpr std::uint8_t kEntrySample = 1;
inline constexpr std::uint8_t kEntryTable = 2;
inline constexpr std::uint8_t kEntryPlainFile = 3;
inline constexpr std::uint8_t kEntrySampleAlt = 4;
inline constexpr std::uint8_t kEntryFlagCoded = 0x01;
inline constexpr std::uint8_t kEntryFlagLauncher = 0x02;

inline bool isSampleKind(std::uint8_t kind) { return kind == kEntrySample || kind == kEntrySampleAlt; }

// One of the two footer slots of the header.
struct FooterSlot {
    std::uint64_t generation = 0;
    std::uint64_t directoryOffset = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t end = 0;
    std::uint32_t entryCount = 0;
    std::array<std::uint8_t, 32> digest{};
    std::array<std::uint8_t, 32> mac{};
    bool valid = false;  // magic "SNFS" and CRC-32 matched (parse only)
};

// `bytes` must hold 128 bytes.
FooterSlot parseFooterSlot(const std::uint8_t* bytes);
// The 128 slot bytes with magic and CRC-32 (the valid flag is not stored).
std::array<std::uint8_t, kFooterSlotSize> serializeFooterSlot(const FooterSlot& slot);
// A writer's slot position: 512 for an even generation, 1024 for an odd one.
inline std::size_t footerSlotOffsetFor(std::uint64_t generation) { return kFooterSlotOffsets[generation % 2]; }

// One directory record.
struct ContainerEntry {
    std::string name;
    std::uint8_t kind = 0;
    std::uint8_t flags = 0;
    std::uint64_t offset = 0;
    std::uint64_t storedSize = 0;
    std::uint64_t plainSize = 0;
    std::array<std::uint8_t, 12> nonce{};
    std::array<std::uint8_t, 32> digest{};  // SHA-256 of the stored bytes
    std::vector<std::uint8_t> extra;
};

// Exactly `entryCount` records that end at the end of the directory; false otherwise.
bool parseContainerDirectory(const std::uint8_t* bytes, std::size_t size, std::uint32_t entryCount,
                             std::vector<ContainerEntry>& entries);
// Names longer than 65535 bytes or extra bytes of 4 GiB and more cannot be stored: throws
// std::length_error.
std::vector<std::uint8_t> serializeContainerDirectory(const std::vector<ContainerEntry>& entries);

// The extra bytes of a sample entry: the bytes of its RIFF/WAVE file around the audio.
struct SampleMetadata {
    std::uint8_t sourceKind = 0;  // the three source fields are carried, never interpreted
    std::uint32_t sourceField1 = 0;
    std::uint16_t sourceField2 = 0;
    std::uint16_t sourceField3 = 0;
    std::uint64_t frames = 0;
    std::uint64_t audioBytes = 0;
    std::vector<std::uint8_t> header;   // before the audio, "data" chunk header included
    std::vector<std::uint8_t> trailer;  // after the audio
};

std::optional<SampleMetadata> parseSampleMetadata(const std::uint8_t* bytes, std::size_t size);
std::vector<std::uint8_t> serializeSampleMetadata(const SampleMetadata& metadata);

// The reader's key of an entry name: backslashes become '/', ASCII letters are lowered, other
// bytes pass unchanged.
std::string normalizeContainerName(std::string_view name);

// The label from which the directory key is derived, and the derivation: HMAC-SHA256 under the
// sample key over the label. The HMAC primitive is the platform layer's (common stays free of
// it); both reader and writer pass `hmacSha256`.
inline constexpr std::string_view kDirectoryKeyLabel = "Vizorivuve-VAULT-register";
using HmacSha256Function = bool (*)(const std::uint8_t* key, std::size_t keyLength, const std::uint8_t* data,
                                    std::size_t length, std::uint8_t out[32]);
bool deriveDirectoryKey(HmacSha256Function hmac, const std::uint8_t sampleKey[32], std::uint8_t directoryKey[32]);

}  // namespace sonnarius
