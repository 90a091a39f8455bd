#pragma once
#include <string>
#include <string_view>

// The PEM text of certificate authorities (the launcher's --submit-ca) checked as the TLS library
// will read it, so that a damaged one is refused at the start, not when the results are sent.
namespace sonnarius::platform {

// Why `text` cannot serve as the authorities to trust, named by `source` (the file as shownName
// shows it) and, for a certificate, the line its block begins on: "<source>: holds no PEM
// certificate (...)", "<source>:12: the certificate that begins here cannot be read (bad base64
// decode)", "<source>:12: the certificate that begins here has no line
// "-----END CERTIFICATE-----""; empty when every certificate block reads and there is one at least.
// Any thread.
std::string pemCertificatesRefusal(std::string_view text, std::string_view source);

}  // namespace sonnarius::platform
