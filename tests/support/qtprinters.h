#pragma once

#include <QString>

#include <ostream>

// Readable test failures for Qt text (GoogleTest finds these by argument lookup).
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
