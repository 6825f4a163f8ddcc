/*
 * Keeps the highlighted character of a picker, reports that character's details and download
 * state, and hands over the final choice once. The preview getters look the highlighted id up in
 * the catalogue on each call, so they follow the highlight without cached copies. Highlight moves
 * and download progress both raise the same changed signal. Confirm and cancel share one flag, so
 * whichever succeeds first closes the picker for good.
 */
#include "sharedviews/characterpicker.h"

#include <QVariantMap>

#include <cmath>

namespace pellix::sharedviews {

namespace {

// Without a default case the compiler can warn when a new kind is added; the last return covers
// values outside the enumeration.
QString kindName(CharacterDownloadState::Kind kind) {
    switch (kind) {
    case CharacterDownloadState::Kind::downloading: return QStringLiteral("downloading");
    case CharacterDownloadState::Kind::error: return QStringLiteral("error");
    case CharacterDownloadState::Kind::notDownloaded: return QStringLiteral("notDownloaded");
    case CharacterDownloadState::Kind::downloaded: return QStringLiteral("downloaded");
    }
    return QStringLiteral("notDownloaded");
}

}  // namespace

// m_preview copies m_selected, not the moved-from parameter, so m_selected must be declared first.
CharacterPickerModel::CharacterPickerModel(std::optional<QString> selectedCharacterId,
                                           std::shared_ptr<CompanionCharacterDownloads> downloads, Confirm onConfirm,
                                           QObject *parent)
    : QObject(parent),
      m_selected(std::move(selectedCharacterId)),
      // The current choice is highlighted when the picker appears.
      m_preview(m_selected),
      m_downloads(std::move(downloads)),
      m_onConfirm(std::move(onConfirm)) {
    // A change to any character's download raises changed, highlighted or not. With the picker as
    // receiver, the connection ends when it is destroyed.
    if (m_downloads) connect(m_downloads.get(), &CompanionCharacterDownloads::statesChanged, this, &CharacterPickerModel::changed);
}

QVariantList CharacterPickerModel::characters() {
    QVariantList rows;
    for (const auto &character : store::CompanionCharacterCatalog::all())
        rows.append(QVariantMap{{QStringLiteral("id"), character.id},
                                {QStringLiteral("name"), character.name},
                                {QStringLiteral("portraitAsset"), character.thumbnailAssetName}});
    return rows;
}

// The ids come in catalogue order, whatever order the downloads finished in.
QStringList CharacterPickerModel::downloadedIds() const {
    QStringList ids;
    for (const auto &character : store::CompanionCharacterCatalog::all())
        if (state(character.id).kind == CharacterDownloadState::Kind::downloaded) ids << character.id;
    return ids;
}

// Empty both when nothing is highlighted and when the id is not in the catalogue; the getters
// below then return empty text or a default state.
std::optional<store::CompanionCharacter> CharacterPickerModel::previewCharacter() const {
    return m_preview ? store::CompanionCharacterCatalog::character(*m_preview) : std::nullopt;
}

CharacterDownloadState CharacterPickerModel::state(const QString &characterId) const {
    return m_downloads ? m_downloads->state(characterId) : CharacterDownloadState{};
}

CharacterDownloadState CharacterPickerModel::previewState() const {
    const auto character = previewCharacter();
    return character ? state(character->id) : CharacterDownloadState{};
}

QString CharacterPickerModel::previewName() const {
    const auto character = previewCharacter();
    return character ? character->name : QString();
}

QString CharacterPickerModel::previewDescription() const {
    const auto character = previewCharacter();
    return character ? character->characterDescription : QString();
}

QString CharacterPickerModel::previewPortraitAsset() const {
    const auto character = previewCharacter();
    return character ? character->thumbnailAssetName : QString();
}

QString CharacterPickerModel::downloadKind() const { return kindName(previewState().kind); }

// The id is stored without a catalogue check. An empty highlight compares unequal to every id, so
// the first choice gets through, while repeating the current one raises no signal.
void CharacterPickerModel::highlight(const QString &characterId) {
    if (m_preview == characterId) return;
    m_preview = characterId;
    Q_EMIT changed();
}

void CharacterPickerModel::highlightNone() {
    if (!m_preview) return;
    m_preview.reset();
    Q_EMIT changed();
}

// The id comes from the catalogue entry, so an unknown highlight starts no download.
void CharacterPickerModel::downloadModel() {
    const auto character = previewCharacter();
    if (character && m_downloads) m_downloads->download(character->id);
}

void CharacterPickerModel::cancelDownload() {
    const auto character = previewCharacter();
    if (character && m_downloads) m_downloads->cancel(character->id);
}

// A refused confirm leaves the flag clear, so it can be tried again later. Once accepted, the flag
// is set before the callback, which blocks a second answer from inside it, and the choice is
// delivered before dismissed is raised.
void CharacterPickerModel::confirm() {
    if (m_answered || !canConfirm()) return;
    m_answered = true;
    if (m_onConfirm) m_onConfirm(m_preview);
    Q_EMIT dismissed();
}

// Closes without calling m_onConfirm, so the receiver hears of no new choice.
void CharacterPickerModel::cancel() {
    if (m_answered) return;
    m_answered = true;
    Q_EMIT dismissed();
}

int CharacterPickerModel::columnCount(double width) {
    // Written as a negation so that NaN, which fails every comparison, also gives one column.
    if (!(width > 0)) return 1;
    // Columns have one gap fewer than their number, so one gap is added to the width before
    // dividing. If the minimum were 100 and the gap 10, a width of 320 would give 330 / 110 = 3
    // columns; without the added gap it would give 2. A width too narrow for one column still
    // gives 1.
    return std::max(1, int(std::floor((width + columnSpacing) / (minimumColumnWidth + columnSpacing))));
}

}  // namespace pellix::sharedviews
