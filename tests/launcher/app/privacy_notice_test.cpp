// The privacy notice names the organisation a build is configured with, and a build without one
// says that nobody collects anything.
#include "launcher/app/privacy_notice.h"

#include <gtest/gtest.h>

#include "launcher/texts/ui_texts.h"

namespace {

namespace app = sonnarius::app;

TEST(PrivacyNotice, NamesTheOperatorAndTheirPrivacyPage) {
    const app::OperatorInfo op{"Example Organ Works GmbH", "Orgelweg 1, 12345 Orgelstadt, Germany",
                               "https://organ.example.org/perftest"};
    for (const std::int32_t lang : {0, 1}) {
        const app::PrivacyNotice notice = app::privacyNotice(op, lang);
        EXPECT_EQ(notice.link, "https://organ.example.org/privacy.php");
        const std::string head = lang == 0 ? "Verantwortlich: " : "Controller: ";
        EXPECT_EQ(notice.content.rfind(head + "Example Organ Works GmbH, Orgelweg 1, 12345 Orgelstadt, Germany, "
                                              "https://organ.example.org/perftest\n\n",
                                       0),
                  0u)
            << notice.content;
        EXPECT_TRUE(notice.content.ends_with(": https://organ.example.org/privacy.php")) << notice.content;
        EXPECT_EQ(notice.content.find('['), std::string::npos) << "no placeholder is left";
    }
}

TEST(PrivacyNotice, ABuildWithoutAnOperatorSaysSoAndLinksNothing) {
    for (const app::OperatorInfo& op : {app::OperatorInfo{}, app::OperatorInfo{"Name only", "", ""}}) {
        const app::PrivacyNotice notice = app::privacyNotice(op, 1);
        EXPECT_EQ(notice.content, sonnarius::texts::tr(1, sonnarius::texts::kPrivacyNoticeNoOperator));
        EXPECT_TRUE(notice.content.rfind("This build has no operator", 0) == 0u);
        EXPECT_EQ(notice.link, "");
    }
    // This test tree is configured without one.
    EXPECT_FALSE(app::builtInOperator().known());
}

// A voucher needs somebody to give it: without an operator the note under the e-mail field offers
// none, only says when the address goes out.
TEST(PrivacyNotice, TheVoucherIsOfferedOnlyByABuildWithAnOperator) {
    const app::OperatorInfo withOperator{"Example Organ Works GmbH", "Orgelweg 1, 12345 Orgelstadt, Germany",
                                         "https://organ.example.org"};
    for (const std::int32_t lang : {0, 1}) {
        EXPECT_EQ(app::emailNoteText(withOperator, lang), sonnarius::texts::tr(lang, 85));
        for (const app::OperatorInfo& op : {app::OperatorInfo{}, app::OperatorInfo{"Name only", "", ""}}) {
            const std::string note = app::emailNoteText(op, lang);
            EXPECT_FALSE(note.empty());
            for (const char* word : {"voucher", "Gutschein", "\u20ac", "€", "shop", "Shop"})
                EXPECT_EQ(note.find(word), std::string::npos) << lang << ": " << note;
        }
    }
}

}  // namespace
