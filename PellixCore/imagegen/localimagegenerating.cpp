/*
 * Words each failure of on-device generation and gives runners without previews a default for the
 * previewing call.
 */
#include "imagegen/localimagegenerating.h"

namespace pellix::imagegen {

// m_what comes last because errorDescription() reads m_case and m_detail, so the members must stay
// declared in that order. It owns the bytes that what() points at.
LocalImageGenError::LocalImageGenError(Case c, QString detail)
    : m_case(c), m_detail(std::move(detail)), m_what(errorDescription().toUtf8()) {}

// The detail is the whole sentence for insufficientMemory, the model's name for
// unsupportedForImg2Img, and ignored by the last three cases.
QString LocalImageGenError::errorDescription() const {
    switch (m_case) {
    case Case::insufficientMemory: return m_detail;
    case Case::pipelineLoadFailed: return QStringLiteral("Failed to load the local image model: ") + m_detail;
    case Case::generationFailed: return QStringLiteral("Local image generation failed: ") + m_detail;
    case Case::unsupportedForImg2Img:
        return m_detail + QStringLiteral(" doesn't support image-to-image generation (it's designed for single-step "
                                         "generation only). Choose a different model.");
    case Case::unavailable: return QStringLiteral("On-device Stable Diffusion isn't available in this build.");
    case Case::noModelDownloaded:
        return QStringLiteral("No local image model is downloaded. Go to Settings → Local Image Models to download one.");
    case Case::filteredBySafetyChecker:
        return QStringLiteral("The generated image was filtered by the on-device safety checker.");
    }
    return {};
}

// Drops the preview callback. A runner whose shorter generate() calls this one must override this
// one too, or the two would call each other without end.
QCoro::Task<QByteArray> LocalImageGenerating::generate(LocalImageRequest request, ImageGenProgress onProgress,
                                                       ImageGenPreview, std::stop_token stop) {
    auto generating = generate(std::move(request), std::move(onProgress), stop);
    co_return co_await std::move(generating);
}

}  // namespace pellix::imagegen
