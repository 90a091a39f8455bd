#include "launcher/pack/data_pack.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <wimlib.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include "common/byte_order.h"
#include "platform/child_process.h"
#include "platform/hmac_sha256.h"
#include "platform/sha256.h"

namespace sonnarius::pack {

namespace {

constexpr char kEnvelopeMagic[8] = {'S', 'N', 'P', 'F', 'L', 'Z', 'M', 'S'};
constexpr char kBodyMagic[8] = {'S', 'N', 'P', 'F', 'P', 'K', '0', '1'};
constexpr std::size_t kEnvelopeFixed = 16;  // magic and body size
constexpr std::size_t kEnvelopeHeader = kEnvelopeFixed + 32;

// The reading state of a body: little-endian reads whose failure is sticky. A read that needs
// more bytes than are left clears `ok`, yields 0 or nothing and leaves the position unchanged;
// once clear, every later read fails the same way.
class PackCursor {
public:
    explicit PackCursor(std::span<const std::uint8_t> bytes, std::size_t position)
        : bytes_(bytes), pos_(position) {}

    bool ok() const { return ok_; }
    std::size_t remaining() const { return bytes_.size() - pos_; }
    void fail() { ok_ = false; }

    const std::uint8_t* take(std::size_t n) {
        if (!ok_ || n > remaining()) {
            ok_ = false;
            return nullptr;
        }
        const std::uint8_t* p = bytes_.data() + pos_;
        pos_ += n;
        return p;
    }
    std::uint8_t u8() {
        const std::uint8_t* p = take(1);
        return p != nullptr ? *p : 0;
    }
    std::uint16_t u16() {
        const std::uint8_t* p = take(2);
        return p != nullptr ? loadLe16(p) : 0;
    }
    std::uint32_t u32() {
        const std::uint8_t* p = take(4);
        return p != nullptr ? loadLe32(p) : 0;
    }
    // The four bytes as they are; NaN when they are missing.
    float f32() {
        const std::uint8_t* p = take(4);
        if (p == nullptr) return kPackNaN;
        float v = 0;
        std::memcpy(&v, p, 4);
        return v;
    }
    // n bytes as a text or byte string; empty when they are not all there.
    template <typename Bytes>
    Bytes run(std::size_t n) {
        const std::uint8_t* p = take(n);
        return p != nullptr ? Bytes(p, p + n) : Bytes();
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_;
    bool ok_ = true;
};

// The smallest sample record: name length, spare, release flag, metadata length.
constexpr std::size_t kMinSampleRecord = 2 + 1 + 1 + 4;

// False when the group asks for more samples than a pack may hold (the cursor is then cleared
// too); a count the bytes cannot hold is a truncated pack.
bool readPackGroup(PackCursor& c, PackGroup& group) {
    group.organText = c.run<std::string>(c.u32());
    group.logicText = c.run<std::string>(c.u32());
    const std::uint32_t count = c.u32();
    if (!c.ok()) return true;
    if (count > kMaxPackSamples) {
        c.fail();
        return false;
    }
    if (std::uint64_t{count} * kMinSampleRecord > c.remaining()) {
        c.fail();
        return true;
    }
    group.samples.reserve(count);
    for (std::uint32_t i = 0; i < count && c.ok(); ++i) {
        PackSample s;
        s.name = c.run<std::string>(c.u16());
        s.spare = c.u8();
        s.release = c.u8() != 0;
        s.metadata = c.run<std::vector<std::uint8_t>>(c.u32());
        group.samples.push_back(std::move(s));
    }
    return true;
}

// Sized only once the bytes it announces are known to be there.
void readWave(PackCursor& c, PackWave& wave) {
    const std::uint32_t n = c.u32();
    if (!c.ok()) return;
    if (std::uint64_t{n} * 8 > c.remaining()) {
        c.fail();
        return;
    }
    const std::uint8_t* left = c.take(std::size_t{n} * 4);
    const std::uint8_t* right = c.take(std::size_t{n} * 4);
    wave.left.resize(n);
    wave.right.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        wave.left[i] = static_cast<std::int32_t>(loadLe32(left + 4 * std::size_t{i}));
        wave.right[i] = static_cast<std::int32_t>(loadLe32(right + 4 * std::size_t{i}));
    }
}

// One per-sample section for both groups; false when a count is missing or does not match.
template <typename ReadOne>
bool readSection(PackCursor& c, DataPack& pack, ReadOne readOne) {
    for (PackGroup& group : pack.groups) {
        const std::uint32_t count = c.u32();
        if (!c.ok() || count != group.samples.size()) return false;
        for (PackSample& s : group.samples) readOne(s);
    }
    return true;
}

struct CompressorDeleter {
    void operator()(wimlib_compressor* c) const { wimlib_free_compressor(c); }
};
struct DecompressorDeleter {
    void operator()(wimlib_decompressor* d) const { wimlib_free_decompressor(d); }
};

void putText(ByteWriter& w, const std::string& text, const char* what) {
    if (text.size() > 0xFFFFFFFFu) throw std::length_error(std::string("data pack ") + what + " of 4 GiB or more");
    w.u32(static_cast<std::uint32_t>(text.size()));
    w.text(text);
}

void putGroup(ByteWriter& w, const PackGroup& group) {
    putText(w, group.organText, "organ document");
    putText(w, group.logicText, "logic document");
    if (group.samples.size() > 0xFFFFFFFFu) throw std::length_error("too many samples for a data pack");
    w.u32(static_cast<std::uint32_t>(group.samples.size()));
    for (const PackSample& s : group.samples) {
        if (s.name.size() > 0xFFFF) throw std::length_error("data pack sample name longer than 65535 bytes: " + s.name);
        if (s.metadata.size() > 0xFFFFFFFFu) throw std::length_error("data pack metadata of 4 GiB or more: " + s.name);
        w.u16(static_cast<std::uint16_t>(s.name.size()));
        w.text(s.name);
        w.u8(s.spare);
        w.u8(s.release ? 1 : 0);
        w.u32(static_cast<std::uint32_t>(s.metadata.size()));
        w.bytes(s.metadata.data(), s.metadata.size());
    }
}

void putWave(ByteWriter& w, const PackWave& wave) {
    if (wave.left.size() != wave.right.size()) throw std::length_error("data pack waveform with unequal channels");
    if (wave.left.size() > 0xFFFFFFFFu) throw std::length_error("data pack waveform of 2^32 frames or more");
    w.u32(static_cast<std::uint32_t>(wave.left.size()));
    for (std::int32_t v : wave.left) w.u32(static_cast<std::uint32_t>(v));
    for (std::int32_t v : wave.right) w.u32(static_cast<std::uint32_t>(v));
}

template <typename PutOne>
void putSection(ByteWriter& w, const DataPack& pack, PutOne putOne) {
    for (const PackGroup& group : pack.groups) {
        w.u32(static_cast<std::uint32_t>(group.samples.size()));
        for (const PackSample& s : group.samples) putOne(s);
    }
}

}  // namespace

bool parseDataPackBody(std::span<const std::uint8_t> body, DataPack& pack, std::string& error) {
    if (body.size() < 12 || std::memcmp(body.data(), kBodyMagic, 8) != 0) {
        error = "not a load test data pack";
        return false;
    }
    const std::uint32_t version = loadLe32(body.data() + 8);
    if (version < 1 || version > 5) {
        error = "unknown data pack version";
        return false;
    }
    PackCursor c(body, 12);
    const auto tooMany = [&] {
        error = "too many samples in data pack (at most " + std::to_string(kMaxPackSamples) + " a group)";
        return false;
    };
    if (!readPackGroup(c, pack.groups[0])) return tooMany();
    for (auto& group : pack.waves)
        for (PackWave& wave : group)
            if (c.ok()) readWave(c, wave);
    pack.groups[1] = PackGroup{};
    if (version >= 2 && c.ok() && !readPackGroup(c, pack.groups[1])) return tooMany();

    if (version >= 3 && !readSection(c, pack, [&](PackSample& s) { s.quality = c.f32(); })) {
        error = "inconsistent quality values in data pack";
        return false;
    }
    if (version >= 4 && !readSection(c, pack, [&](PackSample& s) { s.releaseLength = c.f32(); })) {
        error = "inconsistent release lengths in data pack";
        return false;
    }
    if (version >= 5 && !readSection(c, pack, [&](PackSample& s) {
            s.releaseDecay = c.f32();
            for (float& t : s.decayTimes) t = c.f32();
        })) {
        error = "inconsistent release decay in data pack";
        return false;
    }
    if (!c.ok()) {
        error = "truncated data pack";
        return false;
    }
    return true;
}

// Memory the decompressing child writes and this process reads.
class SharedBytes {
public:
    explicit SharedBytes(std::size_t size) : size_(size) {
        void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        data_ = at == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(at);
    }
    ~SharedBytes() {
        if (data_ != nullptr) ::munmap(data_, size_);
    }
    SharedBytes(const SharedBytes&) = delete;
    SharedBytes& operator=(const SharedBytes&) = delete;
    std::uint8_t* data() const { return data_; }

private:
    std::size_t size_;
    std::uint8_t* data_;
};

// In the decompressing child: a fault ends it by the signal's default action, without a core.
// The handlers it inherited from this process (a crash reporter's, or a fuzzer's or sanitizer's in
// a checking build) must not run there: they would report as a crash of the program a fault that
// is contained and reported as a damaged pack. Only async-signal-safe calls: this runs after fork.
void endFaultsByDefault() {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigemptyset(&byDefault.sa_mask);
    for (const int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS})
        ::sigaction(fault, &byDefault, nullptr);
}

// The LZMS decoder of the system's wimlib (1.13.6) reads far out of bounds on some damaged input
// (a fuzzer found one: it ends the process on a bus error), so the bytes are decompressed in a
// child process: damaged data there ends the child, and the pack is reported damaged.
struct Decompression {
    const std::uint8_t* in;
    std::size_t inSize;
    std::uint8_t* out;
    std::size_t outSize;
    wimlib_decompressor* decompressor;
};

int decompressInChild(void* data) {
    const auto& d = *static_cast<const Decompression*>(data);
    endFaultsByDefault();
    return wimlib_decompress(d.in, d.inSize, d.out, d.outSize, d.decompressor) == 0 ? 0 : 1;
}

// The largest body unpacks in seconds; the limit is for a decoder that never ends on damaged data.
constexpr std::chrono::minutes kUnpackLimit{2};

// Empty when the body was unpacked; else why not, after "<source> ".
std::string decompressApart(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outSize,
                            wimlib_decompressor* decompressor) {
    Decompression work{in, inSize, out, outSize, decompressor};
    const pid_t child = platform::startChildWork(&decompressInChild, &work);
    if (child < 0) return "damaged";
    const platform::ChildWorkEnd end = platform::finishChildWork(child, kUnpackLimit);
    if (end.timedOut)
        return "damaged: its unpacking did not end within " + std::to_string(kUnpackLimit.count()) + " minutes";
    if (end.askedToEnd) return "not unpacked: the program was asked to end";
    return end.exited && end.exitCode == 0 ? "" : "damaged";
}

bool loadDataPack(std::span<const std::uint8_t> envelope, DataPack& pack, std::string& error,
                  const std::string& source) {
    error = source + " damaged";
    if (envelope.size() < kEnvelopeHeader || std::memcmp(envelope.data(), kEnvelopeMagic, 8) != 0) return false;
    const std::uint64_t size = loadLe64(envelope.data() + 8);
    // A body that decompresses whole but is shorter than a pack's header is no pack: the body
    // reader says so.
    if (size == 0 || size > kMaxPackBodyBytes) return false;
    // A body of zeros shrinks without bound: its announced size would be memory it does not need.
    if (size / kMaxPackCompression > envelope.size() - kEnvelopeHeader) return false;
    wimlib_decompressor* raw = nullptr;
    if (wimlib_create_decompressor(WIMLIB_COMPRESSION_TYPE_LZMS, static_cast<std::size_t>(size), &raw) != 0)
        return false;
    const std::unique_ptr<wimlib_decompressor, DecompressorDeleter> decompressor(raw);
    // Untouched until the decompressor fills it: a damaged size costs no touched memory.
    const SharedBytes body(static_cast<std::size_t>(size));
    if (body.data() == nullptr) return false;
    const std::uint8_t* compressed = envelope.data() + kEnvelopeHeader;
    if (const std::string why = decompressApart(compressed, envelope.size() - kEnvelopeHeader, body.data(),
                                                static_cast<std::size_t>(size), decompressor.get());
        !why.empty()) {
        error = source + " " + why;
        return false;
    }
    std::uint8_t digest[32];
    if (!sha256(body.data(), static_cast<std::int32_t>(size), digest) ||
        !constantTimeEqual(digest, envelope.data() + kEnvelopeFixed, 32))
        return false;
    error.clear();
    return parseDataPackBody({body.data(), static_cast<std::size_t>(size)}, pack, error);
}

std::vector<std::uint8_t> serializeDataPackBody(const DataPack& pack, std::uint32_t version) {
    if (version < 1 || version > kLatestPackVersion) throw std::invalid_argument("unknown data pack version");
    std::vector<std::uint8_t> out;
    ByteWriter w(out);
    w.bytes(kBodyMagic, 8);
    w.u32(version);
    putGroup(w, pack.groups[0]);
    for (const auto& group : pack.waves)
        for (const PackWave& wave : group) putWave(w, wave);
    if (version >= 2) putGroup(w, pack.groups[1]);
    if (version >= 3) putSection(w, pack, [&](const PackSample& s) { w.f32(s.quality); });
    if (version >= 4) putSection(w, pack, [&](const PackSample& s) { w.f32(s.releaseLength); });
    if (version >= 5) {
        putSection(w, pack, [&](const PackSample& s) {
            w.f32(s.releaseDecay);
            for (float t : s.decayTimes) w.f32(t);
        });
    }
    return out;
}

std::vector<std::uint8_t> compressDataPackBody(std::span<const std::uint8_t> body, unsigned level) {
    if (body.empty() || body.size() > kMaxPackBodyBytes)
        throw std::runtime_error("a data pack body must hold 1 byte to 256 MiB, not " + std::to_string(body.size()));
    wimlib_compressor* raw = nullptr;
    if (wimlib_create_compressor(WIMLIB_COMPRESSION_TYPE_LZMS, body.size(), level, &raw) != 0)
        throw std::runtime_error("cannot create the LZMS compressor for a " + std::to_string(body.size()) +
                                 "-byte data pack");
    const std::unique_ptr<wimlib_compressor, CompressorDeleter> compressor(raw);
    std::vector<std::uint8_t> out(kEnvelopeHeader);
    std::memcpy(out.data(), kEnvelopeMagic, 8);
    storeLe64(out.data() + 8, body.size());
    if (!sha256(body.data(), static_cast<std::int32_t>(body.size()), out.data() + kEnvelopeFixed))
        throw std::runtime_error("SHA-256 failed");
    // There is no stored form: data that does not shrink gets room to grow a little.
    out.resize(kEnvelopeHeader + body.size() + body.size() / 8 + 65536);
    const std::size_t n =
        wimlib_compress(body.data(), body.size(), out.data() + kEnvelopeHeader, out.size() - kEnvelopeHeader,
                        compressor.get());
    if (n == 0) throw std::runtime_error("LZMS compression of the data pack failed");
    out.resize(kEnvelopeHeader + n);
    return out;
}

bool DataPackStore::ensure(std::string& error) {
    if (pack_) return true;
    const std::optional<std::span<const std::uint8_t>> bytes = resource_ ? resource_() : std::nullopt;
    if (!bytes) {
        error = "no " + source_;
        return false;
    }
    if (bytes->empty()) {
        error = source_ + " unreadable";
        return false;
    }
    auto loaded = std::make_shared<DataPack>();
    if (!loadDataPack(*bytes, *loaded, error, source_)) return false;
    pack_ = std::move(loaded);
    return true;
}

}  // namespace sonnarius::pack
