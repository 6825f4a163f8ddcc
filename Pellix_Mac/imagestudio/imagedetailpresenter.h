#pragma once

#include "Pellix_Mac/imagestudio/generatedimagedetailviewmodel.h"

#include <QObject>

#include <functional>
#include <memory>

namespace pellix::shell {
class MainWindowViewModel;
}

namespace pellix::imagestudio {

// What the detail views run their tools and recipes with.
struct ImageDetailServices {
    std::vector<std::shared_ptr<imagetools::ImageToolProvider>> tools;
    std::shared_ptr<imagetools::LocalToolModelManager> toolModels;
    std::function<QList<imagegen::ImageModelEntry>()> downloadedImageModels;
    ImageToolSheetViewModel::PromptFill promptFill;
    SubjectDetector detector;
    std::vector<GeneratedImageDetailViewModel::Recipe> recipes;
    GeneratedImageDetailViewModel::RecipeRunner runRecipe;
};

// The detail view of the window's selected history record, made afresh whenever the selected
// id changes and gone while nothing is selected. Its callbacks work on the window's selection.
class ImageDetailPresenter : public QObject {
    Q_OBJECT
public:
    ImageDetailPresenter(shell::MainWindowViewModel *window, std::shared_ptr<imagegen::GeneratedImageStore> store,
                         ImageDetailServices services, std::function<void(QImage)> onGenerateVariation,
                         QObject *parent = nullptr);
    ~ImageDetailPresenter() override;

    GeneratedImageDetailViewModel *detail() const { return m_detail.get(); }

Q_SIGNALS:
    void detailChanged();

private:
    void selectionChanged();

    QPointer<shell::MainWindowViewModel> m_window;
    std::shared_ptr<imagegen::GeneratedImageStore> m_store;
    ImageDetailServices m_services;
    std::function<void(QImage)> m_onGenerateVariation;
    std::unique_ptr<GeneratedImageDetailViewModel, void (*)(QObject *)> m_detail{nullptr, [](QObject *o) { o->deleteLater(); }};
};

}  // namespace pellix::imagestudio
