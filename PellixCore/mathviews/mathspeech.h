#pragma once

#include "mathengine/mtmathatom.h"

#include <QHash>
#include <QString>

namespace pellix::mathviews {

// One formula as a short English phrase, for screen readers and the voice mode. Any thread.
class MathSpeech {
public:
    // Never empty.
    static QString describe(const QString &latex);
    static QString fallbackDescription(const QString &latex);

    // Exposed for tests and for describing lists the caller already holds (finalised first).
    static QString describeList(const mathengine::MTMathListPtr &list, int depth = 0);
    static const QHash<QString, QString> &symbolWords();
    static const QHash<QString, QString> &greekWords();
};

}  // namespace pellix::mathviews
