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
}
}
