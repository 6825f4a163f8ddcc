/*
 * Carries image tool failures as one exception type. The factories are the way to build one, since
 * the constructor is private; kind() lets a caller tell the failures apart.
 */
#pragma once

#include <QString>

#include <stdexcept>

namespace pellix::imagetools {

// The one error of the image tools; its description is what the user sees.
class ImageToolError : public std::runtime_error {
public:
    enum class Kind { invalidInput, modelNotDownloaded, outOfMemory };

    static ImageToolError invalidInput(const QString &message) { return ImageToolError(Kind::invalidInput, message); }
    static ImageToolError modelNotDownloaded() { return ImageToolError(Kind::modelNotDownloaded, {}); }
    static ImageToolError outOfMemory() { return ImageToolError(Kind::outOfMemory, {}); }

    Kind kind() const { return m_kind; }
    const QString &errorDescription() const { return m_description; }

private:
    ImageToolError(Kind kind, const QString &message);
    // Static because the constructor calls it while the object is still being built.
    static QString describe(Kind kind, const QString &message);

    Kind m_kind;
    QString m_description;
};

}  // namespace pellix::imagetools
