#pragma once

// The one table of colour tokens. Each row: token, path name, then light, dark,
// high-contrast light, high-contrast dark (0xRRGGBB) and their four alphas.
// Everything else (the PelHexSet constants, PelHexSet::all, the QML colour map) is made from it.
#define PEL_COLOR_TOKENS(X) \
    X(surfaceCanvas, "surface/canvas", 0xF4F6FA, 0x0D1522, 0xFFFFFF, 0x05080F, 1, 1, 1, 1) \
    X(surfaceContent, "surface/content", 0xFFFFFF, 0x151B29, 0xFFFFFF, 0x0D1522, 1, 1, 1, 1) \
    X(surfaceInset, "surface/inset", 0xEDF0F6, 0x1C2434, 0xE4E8F0, 0x1C2434, 1, 1, 1, 1) \
    X(surfaceElevated, "surface/elevated", 0xFFFFFF, 0x1B2333, 0xFFFFFF, 0x1B2333, 1, 1, 1, 1) \
    X(textPrimary, "text/primary", 0x141925, 0xEEF1F6, 0x000000, 0xFFFFFF, 1, 1, 1, 1) \
    X(textSecondary, "text/secondary", 0x525B6C, 0xAAB3C2, 0x3A4252, 0xCBD2DE, 1, 1, 1, 1) \
    X(textTertiary, "text/tertiary", 0x5B6475, 0x9AA5B8, 0x4A5263, 0xB7C0CF, 1, 1, 1, 1) \
    X(textOnAccent, "text/on-accent", 0xFFFFFF, 0x0D1522, 0xFFFFFF, 0x000000, 1, 1, 1, 1) \
    X(textLink, "text/link", 0x0A57D1, 0x6FA6FF, 0x0846A8, 0xA9C7FF, 1, 1, 1, 1) \
    X(accentFill, "accent/fill", 0x0A6CFF, 0x4C94FF, 0x0846A8, 0x7FAEFF, 1, 1, 1, 1) \
    X(accentPressed, "accent/pressed", 0x0A57D1, 0x7FAEFF, 0x0A3375, 0xA9C7FF, 1, 1, 1, 1) \
    X(accentSoft, "accent/soft", 0x0A6CFF, 0x4C94FF, 0x0846A8, 0x7FAEFF, 0.10, 0.18, 0.14, 0.24) \
    X(bubbleUserFill, "bubble/user-fill", 0x0A6CFF, 0x4C94FF, 0x0846A8, 0x7FAEFF, 1, 1, 1, 1) \
    X(bubbleUserText, "bubble/user-text", 0xFFFFFF, 0x0D1522, 0xFFFFFF, 0x000000, 1, 1, 1, 1) \
    X(borderHairline, "border/hairline", 0x141925, 0xFFFFFF, 0x000000, 0xFFFFFF, 0.10, 0.10, 0.30, 0.35) \
    X(borderInput, "border/input", 0x8C95A6, 0x7C879A, 0x5B6475, 0xB7C0CF, 1, 1, 1, 1) \
    X(statusSuccess, "status/success", 0x1E7A3A, 0x5FD07F, 0x14602B, 0x7BE39A, 1, 1, 1, 1) \
    X(statusSuccessSoft, "status/success-soft", 0x1E7A3A, 0x5FD07F, 0x14602B, 0x7BE39A, 0.12, 0.16, 0.16, 0.22) \
    X(statusWarning, "status/warning", 0x9A5B00, 0xFFB340, 0x7A4700, 0xFFC766, 1, 1, 1, 1) \
    X(statusWarningSoft, "status/warning-soft", 0xFFB340, 0xFFB340, 0xFFB340, 0xFFC766, 0.22, 0.16, 0.26, 0.22) \
    X(statusDanger, "status/danger", 0xC4261D, 0xFF7A70, 0x9E1B14, 0xFF9A91, 1, 1, 1, 1) \
    X(statusDangerSoft, "status/danger-soft", 0xC4261D, 0xFF7A70, 0x9E1B14, 0xFF9A91, 0.10, 0.16, 0.14, 0.22) \
    X(glassFill, "glass/fill", 0xFFFFFF, 0x1B2333, 0xFFFFFF, 0x0D1522, 0.62, 0.58, 0.94, 0.94) \
    X(glassFillClear, "glass/fill-clear", 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0x0D1522, 0.22, 0.10, 0.85, 0.85) \
    X(glassFillTint, "glass/fill-tint", 0x0A6CFF, 0x4C94FF, 0x0846A8, 0x7FAEFF, 0.80, 0.78, 0.96, 0.96) \
    X(glassStrokeHi, "glass/stroke-hi", 0xFFFFFF, 0xFFFFFF, 0x000000, 0xFFFFFF, 0.90, 0.26, 0.55, 0.75) \
    X(glassStrokeLo, "glass/stroke-lo", 0x141925, 0x000000, 0x000000, 0xFFFFFF, 0.10, 0.35, 0.35, 0.35) \
    X(glassFallback, "glass/fallback", 0xFFFFFF, 0x1B2333, 0xFFFFFF, 0x0D1522, 1, 1, 1, 1) \
    X(plusGold, "plus/gold", 0x8F5F1F, 0xC99A44, 0x6E4710, 0xE0B25A, 1, 1, 1, 1) \
    X(plusGoldOn, "plus/gold-on", 0xFFFFFF, 0x1B2126, 0xFFFFFF, 0x000000, 1, 1, 1, 1) \
    X(plusGoldSoft, "plus/gold-soft", 0x8F5F1F, 0xC99A44, 0x6E4710, 0xE0B25A, 0.12, 0.18, 0.14, 0.24) \
    X(codeBg, "code/bg", 0xEDF0F6, 0x0A101B, 0xE4E8F0, 0x05080F, 1, 1, 1, 1) \
    X(codeText, "code/text", 0x141925, 0xEEF1F6, 0x000000, 0xFFFFFF, 1, 1, 1, 1) \
    X(codeKeyword, "code/keyword", 0x7A3FD1, 0xC6A1FF, 0x5B2BA8, 0xD7BBFF, 1, 1, 1, 1) \
    X(codeString, "code/string", 0x1E7A3A, 0x8FE0A6, 0x14602B, 0xA6F0BA, 1, 1, 1, 1) \
    X(codeNumber, "code/number", 0xA8520F, 0xFFB36B, 0x7A3A08, 0xFFC999, 1, 1, 1, 1) \
    X(codeComment, "code/comment", 0x5B6475, 0x9AA5B8, 0x4A5263, 0xB7C0CF, 1, 1, 1, 1) \
    X(codeFunction, "code/function", 0x0A57D1, 0x7FB0FF, 0x0846A8, 0xA9C7FF, 1, 1, 1, 1) \
    X(chart1, "chart/1", 0x0A6CFF, 0x6FA6FF, 0x0846A8, 0xA9C7FF, 1, 1, 1, 1) \
    X(chart2, "chart/2", 0x14A38B, 0x3DD6BC, 0x0E7A68, 0x6BE8D0, 1, 1, 1, 1) \
    X(chart3, "chart/3", 0xE08A00, 0xFFB340, 0xA86400, 0xFFC766, 1, 1, 1, 1) \
    X(chart4, "chart/4", 0x9B5DE5, 0xC39BFF, 0x6B2FB8, 0xD7BBFF, 1, 1, 1, 1) \
    X(chart5, "chart/5", 0xD6336C, 0xFF7AA8, 0xA21E4D, 0xFF9AC0, 1, 1, 1, 1) \
    X(systemBlue, "system/blue", 0x007AFF, 0x0A84FF, 0x0040DD, 0x409CFF, 1, 1, 1, 1) \
    X(systemOrange, "system/orange", 0xFF9500, 0xFF9F0A, 0xC93400, 0xFFB340, 1, 1, 1, 1) \
    X(systemPurple, "system/purple", 0xAF52DE, 0xBF5AF2, 0x8944AB, 0xDA8FFF, 1, 1, 1, 1) \
    X(systemGreen, "system/green", 0x34C759, 0x30D158, 0x248A3D, 0x30DB5B, 1, 1, 1, 1) \
    X(systemGray, "system/gray", 0x8E8E93, 0x8E8E93, 0x6C6C70, 0xAEAEB2, 1, 1, 1, 1) \
    X(systemCyan, "system/cyan", 0x32ADE6, 0x64D2FF, 0x0071A4, 0x70D7FF, 1, 1, 1, 1) \
    X(systemPink, "system/pink", 0xFF2D55, 0xFF375F, 0xD30F45, 0xFF6482, 1, 1, 1, 1) \
    X(systemTeal, "system/teal", 0x30B0C7, 0x40C8E0, 0x008299, 0x5DE6FF, 1, 1, 1, 1) \
    X(systemMint, "system/mint", 0x00C7BE, 0x63E6E2, 0x0C817B, 0x66F0EA, 1, 1, 1, 1) \
    X(focusRing, "focus/ring", 0x0A6CFF, 0x7FAEFF, 0x000000, 0xFFFFFF, 1, 1, 1, 1) \
    X(scrim, "scrim", 0x000000, 0x000000, 0x000000, 0x000000, 0.32, 0.55, 0.50, 0.70)
