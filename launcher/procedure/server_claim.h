#pragma once

// The claim a load test holds on its JACK server from its start to its end: a client of the server
// under this name, which no second client can take while it lives.
namespace sonnarius::procedure {

// The name under which a test on a JACK server holds its claim on the server (a client of it).
inline constexpr const char* kServerClaimName = "SonnariusPerfTest-claim";
// How the refusal of a test whose JACK server another test holds begins: it is no fault of the
// drive, so callers may word it apart.
inline constexpr const char* kServerTakenRefusal = "another load test runs on the JACK server";

}  // namespace sonnarius::procedure
