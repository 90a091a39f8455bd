#pragma once
#include <cstdint>
#include <string>

// Who collects what a submission sends: the operator a build is configured with (CMake cache
// variables SONNARIUS_OPERATOR_NAME, SONNARIUS_OPERATOR_ADDRESS and SONNARIUS_OPERATOR_WEB), and
// the privacy notice that names them, or says that the build has none. Pure: any thread.
namespace sonnarius::app {

struct OperatorInfo {
    std::string name;           // "Example Organ Works GmbH"
    std::string postalAddress;  // "Orgelweg 1, 12345 Orgelstadt, Germany"
    std::string webAddress;     // "https://organ.example.org"
    bool known() const { return !name.empty() && !postalAddress.empty() && !webAddress.empty(); }
};

// The build's operator; empty fields when the build names none.
OperatorInfo builtInOperator();

struct PrivacyNotice {
    std::string content;
    std::string link;  // the privacy page ("privacy.php" at the web address's root); empty without an operator
};

// Text 93 with the operator's name and addresses and the privacy page; without a known operator
// text 127: no organisation collects anything, and nothing is submitted but to a server the user
// names.
PrivacyNotice privacyNotice(const OperatorInfo& op, std::int32_t language);

// The note under the e-mail field: the operator's voucher (text 85) where the build has an
// operator; without one, only when the address is sent (text 128).
std::string emailNoteText(const OperatorInfo& op, std::int32_t language);

}  // namespace sonnarius::app
