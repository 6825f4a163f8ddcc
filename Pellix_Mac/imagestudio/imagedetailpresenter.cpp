/*
 * Keeps one detail view model in step with the window's selected history record. The window's
 * stateChanged runs selectionChanged, which compares ids and, when they differ, builds a new view
 * model from the record, the services and callbacks leading back to the window. Closing only
 * clears the window's selection; the detail itself is dropped once selectionChanged sees that.
 */
#include "Pellix_Mac/imagestudio/imagedetailpresenter.h"

#include "imagegen/generatedimagestore.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "store/generatedimagerecord.h"
#include "store/modelcontext.h"

namespace pellix::imagestudio {

ImageDetailPresenter::ImageDetailPresenter(shell::MainWindowViewModel *window,
                                           std::shared_ptr<imagegen::GeneratedImageStore> store,
                                           ImageDetailServices services, std::function<void(QImage)> onGenerateVariation,
                                           QObject *parent)
    : QObject(parent), m_window(window), m_store(std::move(store)), m_services(std::move(services)),
      m_onGenerateVariation(std::move(onGenerateVariation)) {
    if (m_window) connect(m_window, &shell::MainWindowViewModel::stateChanged, this, &ImageDetailPresenter::selectionChanged);
    // A record may already be selected before the connection is made.
    selectionChanged();
}

ImageDetailPresenter::~ImageDetailPresenter() = default;

void ImageDetailPresenter::selectionChanged() {
    const auto record = m_window ? m_window->selectedGeneratedImage() : nullptr;
    const QString id = record ? record->id() : QString();
    // An unchanged id keeps the open detail with its loaded picture and messages; without a
    // detail, an empty id means there is nothing to show.
    if (m_detail ? m_detail->recordId() == id : id.isEmpty()) return;
    // The old detail lives until this function returns, after detailChanged, and then goes through
    // deleteLater, so one whose own callback led here is not destroyed in mid-call.
    auto old = std::move(m_detail);
    if (record) {
        GeneratedImageDetailViewModel::Services s;
        QPointer<store::ModelContext> context(&m_window->context());
        s.storing.context = context;
        s.storing.store = m_store;
        // Captures the window's QPointer rather than `this`, since storing work can outlive the
        // presenter.
        s.storing.announce = [window = m_window] {
            if (window && window->services().storeWatch) window->services().storeWatch->announce();
        };
        s.fullImage = [store = m_store, context](QString recordID, QString fileName) {
            return store->fullImage(std::move(recordID), std::move(fileName), context);
        };
        s.tools = m_services.tools;
        s.toolModels = m_services.toolModels;
        s.downloadedImageModels = m_services.downloadedImageModels;
        s.promptFill = m_services.promptFill;
        s.detector = m_services.detector;
        s.recipes = m_services.recipes;
        s.runRecipe = m_services.runRecipe;
        GeneratedImageDetailViewModel::Callbacks c;
        // The callback does not keep the record alive; if it or the window is gone, onDelete
        // reports success without doing anything.
        std::weak_ptr<store::GeneratedImageRecord> weak = record;
        c.onDelete = [window = m_window, weak]() -> std::expected<void, QString> {
            auto r = weak.lock();
            if (!window || !r) return {};
            return window->deleteGeneratedImage(r);
        };
        c.onClose = [window = m_window] {
            if (window) window->setSelectedGeneratedImage(nullptr);
        };
        c.onGenerateVariation = m_onGenerateVariation;
        m_detail.reset(new GeneratedImageDetailViewModel(GeneratedImageInfo::from(*record), std::move(s), std::move(c)));
    }
    Q_EMIT detailChanged();
}

}  // namespace pellix::imagestudio
