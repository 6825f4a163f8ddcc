#pragma once

#include "async/taskhandle.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace pellix::store {
class ModelContext;
}
namespace pellix::studio {
class ModelComparisonViewModel;
}

namespace pellix::chatlibrary {

struct ComparisonScreenServices {
    // The key stored for a provider, empty when there is none.
    std::function<QCoro::Task<QString>(QString providerId)> readKey;
    // The provider's model ids; an empty list when nothing could be listed.
    std::function<QCoro::Task<QStringList>(QString providerId, QString apiKey)> fetchModels;
    // How often streaming text is shown; none: once per frame of the primary display.
    std::chrono::milliseconds frame{0};
};

// One comparison thread on screen: its view model's state laid out for the columns, the
// provider and model pickers with their fetched lists, and the controls' actions.
class MacModelComparisonView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the main window for a comparison thread")
    Q_PROPERTY(QString title READ title NOTIFY historyChanged)
    // [{id, name}] of the six providers both pickers offer.
    Q_PROPERTY(QVariantList providers READ providers CONSTANT)
    Q_PROPERTY(QString provider1 READ provider1 WRITE setProvider1 NOTIFY changed)
    Q_PROPERTY(QString provider2 READ provider2 WRITE setProvider2 NOTIFY changed)
    Q_PROPERTY(QString model1 READ model1 WRITE setModel1 NOTIFY changed)
    Q_PROPERTY(QString model2 READ model2 WRITE setModel2 NOTIFY changed)
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY changed)
    Q_PROPERTY(QStringList models1 READ models1 NOTIFY changed)
    Q_PROPERTY(QStringList models2 READ models2 NOTIFY changed)
    Q_PROPERTY(bool isFetching1 READ isFetching1 NOTIFY changed)
    Q_PROPERTY(bool isFetching2 READ isFetching2 NOTIFY changed)
    // [{role, isUser, content}] oldest first.
    Q_PROPERTY(QVariantList history READ history NOTIFY historyChanged)
    Q_PROPERTY(bool showsSetup READ showsSetup NOTIFY changed)
    Q_PROPERTY(bool showsReplies READ showsReplies NOTIFY changed)
    Q_PROPERTY(QString reply1 READ reply1 NOTIFY repliesChanged)
    Q_PROPERTY(QString reply2 READ reply2 NOTIFY repliesChanged)
    Q_PROPERTY(QString stats1 READ stats1 NOTIFY repliesChanged)
    Q_PROPERTY(QString stats2 READ stats2 NOTIFY repliesChanged)
    Q_PROPERTY(bool isGenerating READ isGenerating NOTIFY changed)
    Q_PROPERTY(bool isGenerating1 READ isGenerating1 NOTIFY changed)
    Q_PROPERTY(bool isGenerating2 READ isGenerating2 NOTIFY changed)
    Q_PROPERTY(bool canPick1 READ canPick1 NOTIFY repliesChanged)
    Q_PROPERTY(bool canPick2 READ canPick2 NOTIFY repliesChanged)
    Q_PROPERTY(bool showsJudgeRow READ showsJudgeRow NOTIFY repliesChanged)
    Q_PROPERTY(bool hasVerdict READ hasVerdict NOTIFY changed)
    Q_PROPERTY(bool verdictIsTie READ verdictIsTie NOTIFY changed)
    Q_PROPERTY(QString verdictLine READ verdictLine NOTIFY changed)
    Q_PROPERTY(QString verdictRationale READ verdictRationale NOTIFY changed)
    Q_PROPERTY(bool isJudging READ isJudging NOTIFY changed)
    Q_PROPERTY(bool promptEnabled READ promptEnabled NOTIFY changed)
    Q_PROPERTY(bool canSend READ canSend NOTIFY changed)
    // "send", "stop" or "" for the input bar's button.
    Q_PROPERTY(QString inputButton READ inputButton NOTIFY changed)

public:
    struct Provider {
        QString id, name;
    };
    static const std::vector<Provider> &builtInProviders();
    // "2.3s • 42 t/s"
    static QString statsLine(double seconds, double tokensPerSecond);

    MacModelComparisonView(std::unique_ptr<studio::ModelComparisonViewModel> viewModel, store::ModelContext &context,
                           ComparisonScreenServices services, QObject *parent = nullptr);
    ~MacModelComparisonView() override;

    studio::ModelComparisonViewModel &viewModel() const { return *m_viewModel; }

    QString title() const;
    QVariantList providers() const;
    QString provider1() const;
    QString provider2() const;
    void setProvider1(const QString &id) { setProvider(0, id); }
    void setProvider2(const QString &id) { setProvider(1, id); }
    QString model1() const;
    QString model2() const;
    void setModel1(const QString &id);
    void setModel2(const QString &id);
    QString inputText() const;
    void setInputText(const QString &text);
    QStringList models1() const { return m_sides[0].models; }
    QStringList models2() const { return m_sides[1].models; }
    bool isFetching1() const { return m_sides[0].fetching; }
    bool isFetching2() const { return m_sides[1].fetching; }
    QVariantList history() const { return m_history; }

    bool showsSetup() const;
    bool showsReplies() const { return !showsSetup(); }
    // What the columns show: the view model's replies as of the last frame.
    QString reply1() const { return m_sides[0].shown.text; }
    QString reply2() const { return m_sides[1].shown.text; }
    QString stats1() const { return stats(0); }
    QString stats2() const { return stats(1); }
    bool isGenerating() const;
    bool isGenerating1() const;
    bool isGenerating2() const;
    bool canPick1() const { return canPick(0); }
    bool canPick2() const { return canPick(1); }
    bool showsJudgeRow() const;
    bool hasVerdict() const;
    bool verdictIsTie() const;
    QString verdictLine() const;
    QString verdictRationale() const;
    bool isJudging() const;
    bool promptEnabled() const;
    bool canSend() const;
    QString inputButton() const;

    // Both model lists are fetched when the screen shows.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void send();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void judge();
    Q_INVOKABLE void pickWinner(int index);

Q_SIGNALS:
    void changed();
    void repliesChanged();
    void historyChanged();

private:
    struct Shown {
        bool present = false;
        QString text;
        double time = 0, speed = 0;
    };
    struct Side {
        QStringList models;
        bool fetching = false;
        quint64 fetches = 0;  // the latest fetch's number
        Shown shown;
        std::vector<async::TaskHandle> tasks;
    };

    void setProvider(int side, const QString &id);
    void fetch(int side, const QString &providerId);
    void applyModels(int side, const QString &providerId, quint64 number, const QStringList &models);
    // Streaming text waits for the next frame; anything else is shown at once.
    void replyChanged();
    void showReplies();
    void refreshHistory();
    bool canPick(int side) const;
    QString stats(int side) const;

    std::unique_ptr<studio::ModelComparisonViewModel> m_viewModel;
    QPointer<store::ModelContext> m_context;
    ComparisonScreenServices m_services;
    Side m_sides[2];
    QVariantList m_history;
    QString m_title;  // as last announced
    QTimer m_frame;
};

}  // namespace pellix::chatlibrary
