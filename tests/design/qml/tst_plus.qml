import QtQuick
import QtTest
import Pel
import "helpers.js" as H

Item {
    id: root
    width: 400
    height: 400

TestCase {
    name: "PlusKit"
    when: windowShown

    Component {
        id: bannerComponent
        PlusBanner { width: 360; message: "Signed out"; bannerId: "acct.banner" }
    }
    Component {
        id: statusComponent
        PlusStatusLine { width: 200 }
    }

    function make(props) {
        const banner = createTemporaryObject(bannerComponent, root, props)
        verify(banner)
        waitForItemPolished(banner)
        return banner
    }

    function test_buttonsNeedTheirTitleAndAction_data() {
        const f = function() {}
        return [
            { tag: "both", props: { actionTitle: "Retry", action: f, dismissTitle: "OK", onDismiss: f }, action: true, dismiss: true },
            { tag: "titles only", props: { actionTitle: "Retry", dismissTitle: "OK" }, action: false, dismiss: false },
            { tag: "actions only", props: { action: f, onDismiss: f }, action: false, dismiss: false },
            { tag: "dismiss only", props: { dismissTitle: "OK", onDismiss: f }, action: false, dismiss: true },
        ]
    }

    function test_buttonsNeedTheirTitleAndAction(data) {
        const banner = make(data.props)
        compare(H.find(banner, "acct.banner.action").visible, data.action)
        compare(H.find(banner, "acct.banner.dismiss").visible, data.dismiss)
    }

    function test_anActionIdNamesTheActionButtonAndTheDismissRuns() {
        let dismissed = 0
        const banner = make({ actionTitle: "Retry", action: function() {}, actionID: "acct.retry",
                              dismissTitle: "OK", onDismiss: function() { dismissed++ } })
        verify(H.find(banner, "acct.retry"))
        verify(!H.find(banner, "acct.banner.action"))
        const dismiss = H.find(banner, "acct.banner.dismiss")
        verify(dismiss.height >= 28)
        waitForRendering(banner)
        mouseClick(dismiss)
        compare(dismissed, 1)
    }

    function test_progressShowsASpinnerInPlaceOfTheSymbol_data() {
        return [ { tag: "info", status: "info" }, { tag: "danger", status: "danger" } ]
    }

    function test_progressShowsASpinnerInPlaceOfTheSymbol(data) {
        const busy = make({ status: data.status, progress: true })
        compare(H.find(busy, "plus-banner-spinner").visible, true)
        compare(H.find(busy, "plus-banner-symbol").visible, false)
        const still = make({ status: data.status })
        compare(H.find(still, "plus-banner-spinner").visible, false)
        compare(H.find(still, "plus-banner-symbol").visible, true)
    }

    function test_textsArePlainAndTheStatusLineWraps() {
        const banner = make({ message: "<b>bold</b>" })
        compare(H.find(banner, "plus-banner-message").textFormat, Text.PlainText)
        const line = createTemporaryObject(statusComponent, root, { status: "danger", text: "a long failure that needs more than one line here" })
        waitForItemPolished(line)
        const text = H.find(line, "plus-status-text")
        compare(text.textFormat, Text.PlainText)
        verify(text.lineCount > 1)
        compare(line.Accessible.name, "a long failure that needs more than one line here")
    }
    Component { id: meterComponent; PlusMeterBar {} }
    Component { id: headerComponent; PlusHeader {} }
    Component { id: introComponent; PlusIntro { width: 300; systemImage: "sparkles"; message: "m" } }
    Component { id: formComponent; PlusForm { width: 300; PlusBody { text: "row" } } }
    Component { id: rowButtonComponent; PlusRowButton { text: "Delete account"; systemImage: "trash" } }
    Component { id: rowLabelComponent; PlusRowLabel { title: "Sign out" } }

    function test_meterFillWidth_data() {
        return [
            { tag: "half", width: 200, fraction: 0.5, fill: 100 },
            { tag: "zero", width: 200, fraction: 0, fill: 6 },
            { tag: "negative", width: 200, fraction: -1, fill: 6 },
            { tag: "not a number", width: 200, fraction: NaN, fill: 6 },
            { tag: "over one", width: 200, fraction: 1.3, fill: 200 },
            { tag: "narrow track", width: 4, fraction: 0.5, fill: 6 },
        ]
    }

    function test_meterFillWidth(data) {
        const meter = createTemporaryObject(meterComponent, root, { width: data.width, fraction: data.fraction })
        verify(meter)
        compare(meter.height, 8)
        compare(H.find(meter, "plus-meter-fill").width, data.fill)
        compare(H.find(meter, "plus-meter-track").width, data.width)
    }

    function test_headerIsUpperCaseButReadsUnchanged() {
        const header = createTemporaryObject(headerComponent, root, { title: "What Plus adds" })
        compare(header.text, "WHAT PLUS ADDS")
        compare(header.Accessible.name, "What Plus adds")
        fuzzyCompare(header.font.letterSpacing, 0.4, 0.02)
    }

    function test_introMessageColourFollowsTheTitle() {
        const bare = createTemporaryObject(introComponent, root)
        compare(H.find(bare, "plus-intro-message").color, PelColor.textPrimary)
        compare(H.find(bare, "plus-intro-title").visible, false)
        const titled = createTemporaryObject(introComponent, root, { title: "Plus" })
        compare(H.find(titled, "plus-intro-message").color, PelColor.textSecondary)
        compare(titled.Accessible.name, "Plus, m")
    }

    function test_formRowsCarryTheHairlineOnlyWithMoreContrast() {
        PelTheme.increaseContrastSetting = "off"
        const plain = createTemporaryObject(formComponent, root)
        compare(plain.rowBorder, false)
        PelTheme.increaseContrastSetting = "on"
        compare(plain.rowBorder, true)
        PelTheme.increaseContrastSetting = "system"
    }

    function test_rowButtonOpacity() {
        const button = createTemporaryObject(rowButtonComponent, root)
        waitForRendering(button)
        compare(button.opacity, 1.0)
        mousePress(button)
        compare(button.opacity, 0.6)
        mouseRelease(button)
        button.enabled = false
        compare(button.opacity, 0.45)
        mousePress(button)
        compare(button.opacity, 0.45)
        mouseRelease(button)
        verify(button.height >= 28)
    }

    function test_destructiveRowsAreDrawnInTheDangerColour() {
        const plain = createTemporaryObject(rowLabelComponent, root)
        compare(H.find(plain, "plus-row-title").color, PelColor.textLink)
        compare(H.find(plain, "plus-row-symbol").visible, false)
        const danger = createTemporaryObject(rowLabelComponent, root, { destructive: true, systemImage: "trash" })
        compare(H.find(danger, "plus-row-title").color, PelColor.statusDanger)
        compare(H.find(danger, "plus-row-symbol").visible, true)
        compare(H.find(danger, "plus-row-symbol").color, PelColor.statusDanger)
    }
}
}
