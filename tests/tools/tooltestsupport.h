#pragma once

#include "text/json.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace pellix::tools::test {

inline text::Json parsed(const QString &text) { return text::Json::parse(text.toStdString()); }

inline void put(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}  // namespace pellix::tools::test
