#pragma once

#include "platform/defaults.h"
#include "llm/llmtypes.h"
#include "store/chatthread.h"

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::providers {
class ModelFetchService;
}
namespace pellix::lan {
class SavedLANServerStore;
}
namespace pellix::chatviews {
class ChatMarkdownBlockCache;
class FormulaPresenter;
class LocalModelDownloads;
class MarkdownParsing;
}
namespace pellix::budget {
class AIConsentManager;
}
namespace pellix::chat {
class ChatViewModel;
}
namespace pellix::voice {
class VoiceAudioSource;
}
namespace pellix::speech {
class TranscriptionEngine;
}
namespace pellix::voiceviews {
class VoiceModeScreenModel;
}
namespace pellix::store {
class AgentProfile;
}
namespace pellix::shell {
class AgentsDraftHandoff;
class AppNotificationCenter;
}  // namespace pellix::shell

namespace pellix::shareviews {
class ShareFlow;
}

namespace pellix::chatwindow {

class MacImageDecodingCache;
}  // namespace pellix::chatwindow
namespace pellix::sharedviews {
class KnowledgeSourceDesktop;
class KnowledgeSourceFiles;
}  // namespace pellix::sharedviews
namespace pellix::chatwindow {

// Replies read aloud: the switch and stopping what is being spoken; for a discussion also the
// roundtable, which reads each speaker's turns in a voice of its own.
struct ReadAloudOutput {
    std::function<void(bool enabled)> setVoiceModeEnabled;
    std::function<void()> stop;
    // The stored switch and the roundtable as they are now, for a screen that starts from them.
    std::function<bool()> voiceModeEnabled;
    std::function<bool()> isRoundtableActive;
    std::function<void()> beginRoundtable;
    // Also stops what is being spoken.
    std::function<void()> endRoundtable;
};

// What a chat screen uses beyond its thread and view model; the composition root fills it once
// and every screen gets the same. A missing service simply leaves its feature empty.
struct ChatScreenServices {
    // Where the cited files of a reply are and how the desktop shows and opens them; none: the
    // citations' own addresses and the session bus.
    std::shared_ptr<const sharedviews::KnowledgeSourceFiles> knowledgeFiles;
    std::shared_ptr<sharedviews::KnowledgeSourceDesktop> knowledgeDesktop;
    // Lists a provider's models for the picker; none: the list stays empty.
    std::shared_ptr<providers::ModelFetchService> modelFetch;
    // The paired model servers, each a row of the picker; none: no such rows.
    std::shared_ptr<const lan::SavedLANServerStore> savedServers;
    // The on-device models (their states, downloads and names).
    QPointer<chatviews::LocalModelDownloads> localModels;
    // The picker title of the included provider for the thread's provider, or nothing while
    // there is no included provider to offer.
    std::function<std::optional<QString>(const std::optional<QString> &selectedProviderId)> includedPickerTitle;
    // Calls changed (in receiver's context) whenever that title may have changed; none: never.
    std::function<QMetaObject::Connection(QObject *receiver, std::function<void()> changed)> observeIncludedPicker;
    // Records the user's agreement to cloud use from the consent sheet.
    std::shared_ptr<budget::AIConsentManager> consent;
    // In-application notifications (the kill switch); the root's, outliving every screen.
    QPointer<shell::AppNotificationCenter> center;
    // Drafts a cloud agent left for a chat; the root's, outliving every screen.
    shell::AgentsDraftHandoff *draftHandoff = nullptr;
    // The share flow; none (or its gate closed): the Export menu has no "Share link…".
    QPointer<shareviews::ShareFlow> shareFlow;
    // Opens the tips window; none: the More menu has no entry for it.
    std::function<void()> openFeatureTips;
    // The standard user defaults: in-reply charts and the knowledge base attached to a chat.
    std::shared_ptr<platform::Defaults> defaults;
    // The parsed blocks of finished messages, one for every screen; none: each screen keeps its own.
    std::shared_ptr<chatviews::ChatMarkdownBlockCache> markdownBlocks;
    // How the rows parse their Markdown; none: the standard parser (tests pass their own).
    std::shared_ptr<const chatviews::MarkdownParsing> markdownParsing;
    // The decoded attachment pictures, one for every screen; none: each screen keeps its own.
    std::shared_ptr<MacImageDecodingCache> attachmentPictures;
    // Inline formulas in messages, outliving every screen; none: they show as their source.
    const chatviews::FormulaPresenter *formulas = nullptr;
    // Opens a chat branched from this one.
    std::function<void(std::shared_ptr<store::ChatThread>)> onBranch;
    // The names of the built-in tools a model is offered, for the Tools menu; none: it lists none.
    std::function<QStringList()> offeredTools;
    // None: the read-aloud entry still switches the screen's state, and nothing is spoken.
    ReadAloudOutput readAloud;
    // Dictation in the composer: the microphone and the on-device recogniser; none: no button.
    std::function<std::shared_ptr<voice::VoiceAudioSource>()> dictationSource;
    std::function<std::shared_ptr<speech::TranscriptionEngine>()> dictationEngine;
    // The voice screen for a thread, its agent and tools; none: no voice button.
    std::function<std::unique_ptr<voiceviews::VoiceModeScreenModel>(
        std::shared_ptr<store::ChatThread> thread, std::shared_ptr<store::AgentProfile> agent,
        std::vector<llm::LLMTool> tools, bool startImmediately)>
        makeVoiceScreen;
    // Whether the launcher asked for a conversation in this thread (the mark is taken).
    std::function<bool(const QString &threadId)> takeVoiceAutoStart;
    // The full-size viewer of a picture of the conversation; onDismiss closes it. None: pictures
    // are not tappable.
    std::function<std::unique_ptr<QObject>(const QImage &image, std::function<void()> onDismiss)> makeImageViewer;
    // The image generation sheet's composer, over a studio state of its own; onGenerated gets the
    // stored picture's bytes. None: no sheet.
    std::function<std::unique_ptr<QObject>(std::function<void(const QByteArray &png)> onGenerated)> makeImageGenerator;
    // The connectors' prompts and resources above the composer, over the chat's view model; none:
    // the strip is not shown.
    std::function<QObject *(std::shared_ptr<chat::ChatViewModel> viewModel, QObject *parent)> makeMCPExtras;
    // The included provider's decoration of the chat (its status line, card and sheets); none:
    // chats are never decorated.
    std::function<QObject *(std::shared_ptr<chat::ChatViewModel> viewModel, QObject *parent)> makeIncludedAI;
};

}  // namespace pellix::chatwindow
