/*
 * Turns the operator's three fields into the notice and the e-mail note in the requested language.
 * Both functions branch on known(), so an operator with even one empty field is treated as none.
 */
#include "launcher/app/privacy_notice.h"

#include "launcher/texts/text_format.h"
#include "launcher/texts/ui_texts.h"

#ifndef SONNARIUS_OPERATOR_NAME
#define SONNARIUS_OPERATOR_NAME ""
#endif
#ifndef SONNARIUS_OPERATOR_ADDRESS
#define SONNARIUS_OPERATOR_ADDRESS ""
#endif
#ifndef SONNARIUS_OPERATOR_WEB
#define SONNARIUS_OPERATOR_WEB ""
#endif

namespace sonnarius::app {

OperatorInfo builtInOperator() {
    return {SONNARIUS_OPERATOR_NAME, SONNARIUS_OPERATOR_ADDRESS, SONNARIUS_OPERATOR_WEB};
}

PrivacyNotice privacyNotice(const OperatorInfo& op, std::int32_t language) {
    if (!op.known()) return {std::string(texts::tr(language, texts::kPrivacyNoticeNoOperator)), {}};
    // The page lies at the root of the operator's web site.
    std::string link = op.webAddress;
    const std::size_t scheme = link.find("://");
    // The search starts behind the scheme so that its own slashes do not count as the path: with
    // "https" the "://" is found at 5 and the search begins at 8. Without a scheme it begins at 0.
    const std::size_t path = link.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (path != std::string::npos) link.resize(path);
    link += "/privacy.php";
    const std::string controller = op.name + ", " + op.postalAddress + ", " + op.webAddress;
    return {texts::formatText(texts::tr(language, texts::kPrivacyNotice), {link, controller}), link};
}

std::string emailNoteText(const OperatorInfo& op, std::int32_t language) {
    return std::string(texts::tr(language, op.known() ? 85u : unsigned{texts::kEmailNoteNoOperator}));
}

}  // namespace sonnarius::app
