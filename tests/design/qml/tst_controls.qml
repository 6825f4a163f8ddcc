import QtQuick
import QtTest
import Pel
import "helpers.js" as H

Item {
    id: root
    width: 600
    height: 400

    Component { id: tileComponent; PelIconTile { systemImage: "cpu" } }
    Component { id: orbComponent; PelVoiceOrb { size: 100 } }
    Component { id: glyphComponent; PelMemoryOffGlyph {} }
    Component { id: chipComponent; PelChip { title: "Reasoning" } }
    Component { id: iconButtonComponent; PelIconButton { systemImage: "gearshape"; label: "Settings" } }
    Component { id: buttonComponent; PelButton { text: "Continue" } }
    Component { id: circleComponent; PelCircleControl {} }
    Component { id: badgeComponent; ZuvIvazAzedi {} }

    TestCase {
        id: testCase
        name: "PelControls"
        when: windowShown

        function init() {
            PelTheme.colorSchemeSetting = "light"
            PelTheme.reduceMotionSetting = "off"
        }
        function cleanup() { init() }

        function make(component, props) {
            const item = createTemporaryObject(component, root, props || {})
            verify(item)
            waitForRendering(item)
            return item
        }

        function test_tokenSingletonsReachQml() {
            compare(PelSpace.xl, 20)
            compare(Spacing.xl, 24)
            compare(PelSpace.gutter, PelSpace.l)
            compare(Radius.pill, PelRadius.capsule)
            compare(PelRadius.inner(14, 4), 10)
            compare(PelRadius.inner(6, 8), 0)
            compare(PelSize.compactControlHeight, 34)
            compare(AppFont.title.pixelSize, PelFont.title2.pixelSize)
            compare(PelMotion.duration("bouncy", true), 100)
        }

        function test_decorativeItemsAreHidden() {
            verify(make(tileComponent).Accessible.ignored)
            for (const kind of ["ready", "listening", "thinking", "muted", "error"])
                verify(make(orbComponent, { kind: kind }).Accessible.ignored, kind)
        }

        function test_labelledItemsSpeakTheirLabel() {
            const glyph = make(glyphComponent)
            compare(glyph.Accessible.name, "Memory off for this chat")
            compare(glyph.Accessible.ignored, false)
            const button = make(iconButtonComponent)
            compare(button.Accessible.name, "Settings")
            compare(make(badgeComponent).Accessible.name, "Plus")
        }

        function test_chipSelection() {
            const off = make(chipComponent)
            compare(off.Accessible.selected, false)
            compare(off.border.width, 1)
            compare(off.color, PelColor.surfaceInset)
            compare(H.find(off, "pel-chip-symbol").visible, false)
            const on = make(chipComponent, { selected: true, systemImage: "sparkles" })
            compare(on.Accessible.selected, true)
            compare(on.border.width, 0)
            compare(on.color, PelColor.accentFill)
            compare(H.find(on, "pel-chip-title").color, PelColor.textOnAccent)
            compare(H.find(on, "pel-chip-symbol").visible, true)
            verify(on.height >= 34)
        }

        function test_longChipTitleElidesInTheMiddle() {
            const chip = make(chipComponent, { title: "A very long chip title that will not fit at all" })
            chip.width = 120
            const title = H.find(chip, "pel-chip-title")
            tryCompare(title, "truncated", true)
            compare(title.elide, Text.ElideMiddle)
            compare(title.lineCount, 1)
        }

        function test_buttonPressAndDisable_data() {
            return [
                { tag: "primary", role: "primary", pressedFill: "accentPressed" },
                { tag: "secondary", role: "secondary", pressedFill: "surfaceInset" },
                { tag: "destructive", role: "destructive", pressedFill: "statusDangerSoft" },
                { tag: "plus", role: "plus", pressedFill: "plusGold" },
            ]
        }

        function test_buttonPressAndDisable(data) {
            PelTheme.reduceMotionSetting = "on"  // 0.1 s animations keep the test short
            const button = make(buttonComponent, { role: data.role })
            const pressedFill = H.find(button, "pel-button-pressed-fill")
            compare(button.opacity, 1)
            compare(pressedFill.opacity, 0)
            mousePress(button)
            compare(button.fillToken, data.pressedFill)
            tryCompare(button, "opacity", 0.88)
            tryCompare(pressedFill, "opacity", 1)
            compare(pressedFill.color, PelColor[data.pressedFill])
            mouseRelease(button)
            tryCompare(pressedFill, "opacity", 0)
            button.enabled = false
            tryCompare(button, "opacity", 0.45)
        }

        function test_appearanceChangeRepaintsButtonAtOnce() {
            const button = make(buttonComponent)
            const fill = H.find(button, "pel-button-fill")
            PelTheme.colorSchemeSetting = "dark"
            compare(fill.color, PelColor.accentFill)
            compare(fill.color, Qt.rgba(0x4C / 255, 0x94 / 255, 1, 1))
        }

        function test_buttonWidth() {
            const button = make(buttonComponent)
            compare(button.width, button.contentItem.implicitWidth + 32)
            verify(button.height >= 28)
            button.fullWidth = true
            compare(button.width, root.width)
        }

        function test_circleControlFrames_data() {
            return [ { tag: "20", size: 20, frame: 28 }, { tag: "32", size: 32, frame: 32 } ]
        }

        function test_circleControlFrames(data) {
            const control = make(circleComponent, { size: data.size })
            compare(control.width, data.frame)
            const circle = H.find(control, "pel-circle-control-circle")
            compare(circle.width, data.size)
            compare(circle.mapToItem(control, 0, 0).x, (data.frame - data.size) / 2)
            const hit = H.find(control, "pel-circle-control-hit")
            compare(hit.width, data.frame)
            verify(hit.contains(Qt.point(data.frame / 2, 1)))
            verify(!hit.contains(Qt.point(1, 1)))  // the corner lies outside the circle
        }

        function test_orbGeometry() {
            const orb = make(orbComponent, { kind: "listening", level: 1, size: 120 })
            fuzzyCompare(H.find(orb, "pel-orb-core").width, 74.4, 0.01)
            tryVerify(function() { return Math.abs(H.find(orb, "pel-orb-outer-halo").width - 161.448) < 0.01 })
            tryVerify(function() { return Math.abs(H.find(orb, "pel-orb-inner-halo").width - 119.04) < 0.01 })
            const muted = make(orbComponent, { kind: "muted", level: 0.9 })
            compare(H.find(muted, "pel-orb-outer-halo").color, Qt.rgba(0, 0, 0, 0))
            compare(H.find(muted, "pel-orb-core").color, PelColor.textSecondary)
        }

        function test_thinkingDotsRestUnderReduceMotion() {
            PelTheme.reduceMotionSetting = "on"
            const orb = make(orbComponent, { kind: "thinking", size: 100 })
            const dot = H.find(orb, "pel-orb-dot-0")
            verify(dot)
            compare(dot.width, 7)
            wait(100)
            compare(orb.angle, 0)
            fuzzyCompare(dot.x + dot.width / 2, 50, 0.001)
            fuzzyCompare(dot.y + dot.height / 2, 50 - 50.84, 0.001)
        }

        function test_thinkingDotsSpinWithMotion() {
            const orb = make(orbComponent, { kind: "thinking", size: 100 })
            tryVerify(function() { return orb.angle > 0 })
            const later = make(orbComponent, { kind: "ready", size: 100 })
            later.kind = "thinking"  // the spin is set up only on appearing
            wait(100)
            compare(later.angle, 0)
        }
    }
}
