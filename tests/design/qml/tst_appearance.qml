import QtQuick
import QtTest
import Pel
import "helpers.js" as H

Item {
    id: root
    width: 400
    height: 400

    Component {
        id: glassComponent
        PelGlassSurface { width: 80; height: 60; radius: 0; kind: "regular" }
    }
    Component {
        id: boundComponent
        Rectangle { width: 40; height: 40; color: PelColor.surfaceCanvas }
    }

    TestCase {
        id: testCase
        name: "PelAppearance"
        when: windowShown

        function init() {
            PelTheme.colorSchemeSetting = "light"
            PelTheme.increaseContrastSetting = "off"
            PelTheme.reduceTransparencySetting = false
            PelTheme.reduceMotionSetting = "off"
        }
        function cleanup() { init() }

        function probe(item) {
            waitForRendering(item)
            const image = grabImage(item)
            return image.pixel(item.width / 2, item.height / 2)
        }

        function test_opaqueSurfaceInDarkWithReduceTransparency() {
            PelTheme.colorSchemeSetting = "dark"
            PelTheme.reduceTransparencySetting = true
            const glass = createTemporaryObject(glassComponent, root)
            compare(glass.rendering, "opaque")
            compare(probe(glass), Qt.rgba(0x1B / 255, 0x23 / 255, 0x33 / 255, 1))
        }

        function test_renderingFollowsSettings_data() {
            return [
                { tag: "plain", rt: false, contrast: "off", kind: "regular", rendering: "material", fill: "glassFill" },
                { tag: "reduce transparency", rt: true, contrast: "off", kind: "clear", rendering: "opaque", fill: "glassFallback" },
                { tag: "increase contrast", rt: false, contrast: "on", kind: "prominent", rendering: "opaque", fill: "accentFill" },
            ]
        }

        function test_renderingFollowsSettings(data) {
            PelTheme.reduceTransparencySetting = data.rt
            PelTheme.increaseContrastSetting = data.contrast
            const glass = createTemporaryObject(glassComponent, root, { kind: data.kind, interactive: true })
            compare(glass.rendering, data.rendering)
            compare(glass.color, PelColor[data.fill])
            compare(glass.border.width, 1)
            compare(glass.look.interactive, false)
        }

        function test_switchingAppearanceRepaintsBoundColour() {
            const rect = createTemporaryObject(boundComponent, root)
            compare(probe(rect), Qt.rgba(0xF4 / 255, 0xF6 / 255, 0xFA / 255, 1))
            PelTheme.colorSchemeSetting = "dark"
            compare(probe(rect), Qt.rgba(0x0D / 255, 0x15 / 255, 0x22 / 255, 1))
            PelTheme.increaseContrastSetting = "on"
            compare(probe(rect), Qt.rgba(0x05 / 255, 0x08 / 255, 0x0F / 255, 1))
            PelTheme.colorSchemeSetting = "light"
            compare(probe(rect), Qt.rgba(1, 1, 1, 1))
        }
    }
}
