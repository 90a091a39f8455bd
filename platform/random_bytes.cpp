/*
 * Fills the buffer through OpenSSL's RAND_bytes, in pieces because its length is an int; on
 * failure, earlier pieces are already written.
 */
#include "platform/random_bytes.h"

#include <openssl/rand.h>

#include <climits>

namespace sonnarius {

bool randomBytes(std::uint8_t* out, std::size_t length) {
    while (length > 0) {
        const int piece = length > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
        if (RAND_bytes(out, piece) != 1) return false;
        out += piece;
        length -= static_cast<std::size_t>(piece);
    }
    return true;
}

}  // namespace sonnarius
