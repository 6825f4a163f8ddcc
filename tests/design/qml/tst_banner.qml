import QtQuick
import QtTest
import Pel
import "helpers.js" as H

Item {
    id: root
    width: 400
    height: 400

TestCase {
    id: testCase
    name: "PelBanner"
    when: windowShown

    Component {
        id: bannerComponent
        PelBanner {
            width: 360
            message: "Something happened"
        }
    }

    function make(props) {
        const banner = createTemporaryObject(bannerComponent, root, props)
        verify(banner)
        waitForItemPolished(banner)
        return banner
    }

    function test_actionNeedsBothFields_data() {
        return [
            { tag: "both", props: { actionTitle: "Retry", action: function() {} }, shown: true },
            { tag: "title only", props: { actionTitle: "Retry" }, shown: false },
            { tag: "action only", props: { action: function() {} }, shown: false },
            { tag: "neither", props: {}, shown: false },
            { tag: "null title", props: { actionTitle: null, action: function() {} }, shown: false },
        ]
    }

    function test_actionNeedsBothFields(data) {
        const banner = make(data.props)
        const action = H.find(banner, "pel-banner-action")
        verify(action)
        compare(action.visible, data.shown)
    }

    function test_actionIsCalled() {
        let calls = 0
        const banner = make({ actionTitle: "Retry", action: function() { calls++ } })
        const action = H.find(banner, "pel-banner-action")
        waitForRendering(banner)
        mouseClick(action)
        compare(calls, 1)
    }

    function test_messageColourFollowsTitle() {
        const plain = make({})
        compare(H.find(plain, "pel-banner-message").color, PelColor.textPrimary)
        compare(H.find(plain, "pel-banner-title").visible, false)
        const titled = make({ title: "Heads up" })
        compare(H.find(titled, "pel-banner-message").color, PelColor.textSecondary)
    }

    function test_dismissOnlyWithHandler() {
        const none = make({})
        compare(H.find(none, "pel-banner-dismiss").visible, false)
        compare(none.width, 360)
        let dismissed = false
        const some = make({ dismissAction: function() { dismissed = true } })
        const dismiss = H.find(some, "pel-banner-dismiss")
        compare(dismiss.visible, true)
        compare(dismiss.Accessible.name, "Dismiss")
        verify(dismiss.width >= 28 && dismiss.height >= 28)
        waitForRendering(some)
        mouseClick(dismiss)
        verify(dismissed)
    }

    function test_longMessageWraps() {
        const text = "word ".repeat(80)
        const banner = make({ message: text })
        const message = H.find(banner, "pel-banner-message")
        verify(message.lineCount > 3)
        compare(message.truncated, false)
        tryVerify(function() { return banner.height >= message.implicitHeight + 24 })
    }
}
}
