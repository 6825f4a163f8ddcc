/*
 * Decodes raw bytes to text under a given, assumed or detected charset. The strict decoders return
 * nullopt for bytes that do not fit, so a caller can try another charset; decodedUTF8OrLatin1 can
 * close such a chain because it always yields text.
 */
#include "readers.h"

#include <QStringDecoder>

#include <unicode/ucnv.h>
#include <uchardet.h>

#include <limits>
#include <memory>

namespace pellix::documenttext::detail {

std::optional<QString> decodedUTF8(const QByteArray &bytes) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // Stateless makes a sequence cut off at the end an error too. decode() is lazy: storing into a
    // QString runs it, so hasError() must come afterwards.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

std::optional<QString> decoded(const QByteArray &bytes, const char *charset) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(charset, &status), &ucnv_close);
    if (U_FAILURE(status) || !converter) return std::nullopt;
    // A byte sequence the encoding does not define fails the whole text; nothing is guessed.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // Two UTF-16 units per byte plus two spare, so 3 bytes get 8. The limit below also keeps
    // bytes.size() within ICU's int32_t lengths.
    const qsizetype capacity = 2 * bytes.size() + 2;
    if (capacity > std::numeric_limits<int32_t>::max()) return std::nullopt;
    QString text(capacity, Qt::Uninitialized);
    const int32_t length = ucnv_toUChars(converter.get(), reinterpret_cast<UChar *>(text.data()), int32_t(capacity),
                                         bytes.constData(), int32_t(bytes.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    text.truncate(length);
    // A byte order mark names the encoding; it is no part of the text.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    return text;
}

QString decodedUTF8OrLatin1(const QByteArray &bytes) {
    if (auto text = decodedUTF8(bytes)) return *text;
    // Cannot fail: each byte becomes the code point of equal value, so a lone 0xE9, invalid as
    // UTF-8, gives U+00E9.
    return QString::fromLatin1(bytes);
}

std::optional<QString> decodedAsDetected(const QByteArray &bytes) {
    std::unique_ptr<std::remove_pointer_t<uchardet_t>, decltype(&uchardet_delete)> detector(uchardet_new(),
                                                                                          &uchardet_delete);
    if (!detector) return std::nullopt;
    if (uchardet_handle_data(detector.get(), bytes.constData(), size_t(bytes.size())) != 0) return std::nullopt;
    // Ends the input so the detector settles its guess; the charset is asked for only after this.
    uchardet_data_end(detector.get());
    const char *charset = uchardet_get_charset(detector.get());
    if (!charset || !*charset) return std::nullopt;
    return decoded(bytes, charset);
}

}  // namespace pellix::documenttext::detail
