/*
 * Pins down the tables and texts that approval rests on: the traits of the tools, the wording put
 * before the user, the rule for fetches made while nobody is there, and the escaping of characters
 * that cannot be seen. Each function is called with plain values and compared with an exact
 * result, so the tests share no state and can run in any order.
 */
#include "toolapproval/computerusetools.h"
#include "toolapproval/toolapprovalsummary.h"
#include "toolapproval/toolapprovaltypes.h"
#include "toolapproval/toolcatalog.h"
#include "toolapproval/unattendedfetchpolicy.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::toolapproval;

TEST(ToolCatalog, KnowsItsThirtyTwoToolsAndGivesOthersUnknownTraits) {
    EXPECT_EQ(ToolCatalog::builtInNames().size(), 32);
    // The flags are positional. Compared with the policy's verdicts, the second goes with
    // writesData, as for mcp_generate_image, and the fourth with arbitraryNetwork, as for
    // mcp_fetch_url.
    EXPECT_EQ(ToolCatalog::traits("mcp_fetch_url"), (ToolTraits{false, false, true, true}));
    EXPECT_EQ(ToolCatalog::traits("mcp_generate_image"), (ToolTraits{false, true, true, false}));
    EXPECT_EQ(ToolCatalog::traits("weather_lookup"), ToolTraits::unknownTool());
    EXPECT_FALSE(ToolCatalog::isBuiltIn("weather_lookup"));
    int privateReaders = 0;
    // A bool adds 0 or 1, so the sum counts the flagged tools. Another private reader changes this
    // total and belongs in the policy's taint test too.
    for (const QString &name : ToolCatalog::builtInNames()) privateReaders += ToolCatalog::traits(name).readsPrivateData;
    EXPECT_EQ(privateReaders, 6);
}

TEST(ToolApprovalSummary, LabelsSummariesAndFullText) {
    EXPECT_EQ(ToolApprovalSummary::humanName("weather_lookup"), "Weather Lookup");
    EXPECT_EQ(ToolApprovalSummary::humanName("mcp_calculator"), "Calculator");
    EXPECT_EQ(ToolApprovalSummary::humanName("mcp_extract_pdf_text"), "Extract Pdf Text");
    EXPECT_EQ(ToolApprovalSummary::describe("mcp_weather", R"({"location":"Paris"})"), "Look up the weather\nlocation: Paris");
    // Arguments that are not a JSON object leave just the heading.
    EXPECT_EQ(ToolApprovalSummary::describe("mcp_weather", "[1,2]"), "Look up the weather");
    // Keys come out sorted and stop after four, so e and f are left out; false is printed as 0.
    EXPECT_EQ(ToolApprovalSummary::describe("x_tool", R"({"f":1,"e":true,"d":2.5,"c":"s","b":false,"a":0})"),
              "X Tool\na: 0\nb: 0\nc: s\nd: 2.5");
    const QString v120(120, QLatin1Char('v'));
    // A value of 120 characters stays whole; the next line's 121 are cut to 120 plus an ellipsis.
    EXPECT_EQ(ToolApprovalSummary::describe("t", "{\"k\":\"" + v120 + "\"}"), "T\nk: " + v120);
    EXPECT_EQ(ToolApprovalSummary::describe("t", "{\"k\":\"" + v120 + "w\"}"), "T\nk: " + v120 + QStringLiteral("\u2026"));
    EXPECT_EQ(ToolApprovalSummary::describe("mac_open_app", R"({"name":"Notes"})"), "Open Notes");
    EXPECT_EQ(ToolApprovalSummary::describe("mac_observe_screen", "{}"), "Look at the frontmost app");
    EXPECT_EQ(ComputerUseTools::describe("mac_act", R"({"action":"press","elementId":"e4","value":"hi","why":"to send"})"),
              QStringLiteral("press e4 \u2192 \"hi\"\nto send"));

    EXPECT_EQ(ToolApprovalSummary::fullText("mcp_execute_javascript", R"({"code":"1+1"})"), "1+1");
    // Empty code falls back on the raw arguments, so the user still has something to judge.
    EXPECT_EQ(ToolApprovalSummary::fullText("mcp_execute_javascript", R"({"code":""})"), R"({"code":""})");
    EXPECT_EQ(ToolApprovalSummary::fullText("mcp_execute_javascript", ""), std::nullopt);
    EXPECT_EQ(ToolApprovalSummary::fullText("mcp_weather", R"({"code":"x"})"), std::nullopt);
}

// The eight checks, each failing on its own.
TEST(UnattendedFetchPolicy, TheEightChecks) {
    // One slash and 200 letters make 201 characters. The limit applies to the path alone: with the
    // 19 characters of scheme and host, the accepted address is 219 long.
    const QString path201 = QStringLiteral("/") + QString(200, QLatin1Char('a'));
    // The second case shows what is tolerated: surrounding white space, an upper-case scheme and
    // the default port written out.
    const std::vector<std::pair<QString, bool>> cases{
        {R"({"url":"https://example.org/page"})", true},
        {R"({"url":"  HTTPS://example.org:443/page\n"})", true},
        {R"({"uri":"https://example.org/"})", false},                  // 1 no url string
        {R"({"url":5})", false},                                        // 1
        {"not json", false},                                            // 1
        {R"({"url":"https://exa mple.org/%zz"})", false},              // 2 not a URL
        {R"({"url":"http://example.org/"})", false},                    // 3
        {R"({"url":"https:///path"})", false},                          // 4 no host
        {R"({"url":"https://user@example.org/"})", false},              // 5
        {R"({"url":"https://user:pw@example.org/"})", false},           // 5
        {R"({"url":"https://example.org:8443/"})", false},              // 6
        {R"({"url":"https://example.org/?q=1"})", false},               // 7
        {R"({"url":"https://example.org/#top"})", false},               // 7
        {"{\"url\":\"https://example.org" + path201.left(200) + "\"}", true},  // 8: 200 characters
        {"{\"url\":\"https://example.org" + path201 + "\"}", false},           // 8: 201
    };
    for (const auto &[args, expected] : cases) EXPECT_EQ(UnattendedFetchPolicy::allows(args), expected) << args.toStdString();
}

TEST(ToolApprovalTypes, ReasonsRoundTripAndApprovalTextsShowHiddenCharacters) {
    for (ToolApprovalReason r : {ToolApprovalReason::writesData, ToolApprovalReason::externalTool, ToolApprovalReason::readsPrivateData,
                                 ToolApprovalReason::arbitraryNetwork, ToolApprovalReason::networkAfterPrivateData,
                                 ToolApprovalReason::askEveryTime})
        EXPECT_EQ(toolApprovalReasonFromRawValue(rawValue(r)), r);
    EXPECT_EQ(toolApprovalReasonFromRawValue("other"), std::nullopt);
    EXPECT_EQ(explanation(ToolApprovalReason::askEveryTime), "You asked to be asked before every tool.");
    // U+202E reverses the display order of what follows, so a file name could read as another one.
    // Newline and tab stay, as they only lay out the text.
    EXPECT_EQ(approvalDisplayText(QStringLiteral("rm \u202Efdp.exe\u200B ok\n\tnext")),
              QStringLiteral("rm \\u{202E}fdp.exe\\u{200B} ok\n\tnext"));
    // This character takes two UTF-16 units, DB40 and DC41, and must still come out as one escape
    // with its full code point.
    EXPECT_EQ(approvalDisplayText(QString::fromUcs4(U"tag\U000E0041")), "tag\\u{E0041}");
}

// Every default-ignorable character renders as nothing, so each must be shown; the controls, the
// line separators and the annotation marks stay escaped too. Visible text passes unchanged.
TEST(ToolApprovalTypes, ApprovalTextsShowEveryIgnorableCharacter) {
    // Several entries are the ends of a range, such as U+1BCA0 and U+1BCA3, so a range that stops
    // one short fails here.
    const std::vector<char32_t> hidden{0x034F, 0x115F, 0x1160, 0x17B4, 0x17B5, 0x180B, 0x180F, 0x3164, 0xFFA0,
                                       0xFFF0, 0x1BCA0, 0x1BCA3, 0x1D173, 0x1D17A, 0xE0FFF,
                                       // kept from before
                                       0x0007, 0x0085, 0x00AD, 0x061C, 0x200B, 0x202E, 0x2066, 0x2028, 0x2029, 0xFEFF,
                                       0xFE0F, 0xFFF9, 0xFFFB, 0xE0041};
    for (char32_t c : hidden) {
        // Padded to at least four digits: 7 becomes 0007, while E0041 keeps its five.
        const QString hex = QString::number(uint(c), 16).toUpper().rightJustified(4, QLatin1Char('0'));
        SCOPED_TRACE(hex.toStdString());
        const auto one = QChar::fromUcs4(c);  // fromUcs4 of a string would drop U+FEFF as a byte-order mark
        EXPECT_EQ(approvalDisplayText(QStringLiteral("a") + QStringView(one).toString() + QStringLiteral("b")),
                  QStringLiteral("a\\u{") + hex + QStringLiteral("}b"));
    }
    // Holds near neighbours of the hidden ones: the vowel U+1161 follows the hidden filler U+1160,
    // and the joining sign U+094D and the no-break space must pass too.
    const QString visible = QString::fromUcs4(U"caf\u00E9 \u0915\u094D\u0937 \u1100\u1161 \U0001F600 \u00A0x\n\ty");
    EXPECT_EQ(approvalDisplayText(visible), visible);
}
