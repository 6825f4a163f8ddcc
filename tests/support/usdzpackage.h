#pragma once

#include <QByteArray>

namespace pellix::test {

// A stored (uncompressed) zip holding one USDA layer padded by `padding` spaces: the shape of a
// ".usdz" package. The CRCs are left 0: readers here only hash the file.
inline QByteArray usdzPackage(qsizetype padding) {
    const QByteArray name = "scene.usda";
    const QByteArray body = "#usda 1.0\n(\n    defaultPrim = \"Character\"\n)\ndef Xform \"Character\" {}\n" + QByteArray(padding, ' ');
    const auto le16 = [](QByteArray &b, quint16 v) { b.append(char(v & 0xff)).append(char(v >> 8)); };
    const auto le32 = [&](QByteArray &b, quint32 v) { le16(b, quint16(v)); le16(b, quint16(v >> 16)); };
    const quint32 crc = 0;
    QByteArray z;
    le32(z, 0x04034b50); le16(z, 20); le16(z, 0); le16(z, 0); le32(z, 0); le32(z, crc);
    le32(z, quint32(body.size())); le32(z, quint32(body.size())); le16(z, quint16(name.size())); le16(z, 0);
    z += name + body;
    const quint32 central = quint32(z.size());
    le32(z, 0x02014b50); le16(z, 20); le16(z, 20); le16(z, 0); le16(z, 0); le32(z, 0); le32(z, crc);
    le32(z, quint32(body.size())); le32(z, quint32(body.size())); le16(z, quint16(name.size()));
    le16(z, 0); le16(z, 0); le16(z, 0); le16(z, 0); le32(z, 0); le32(z, 0);
    z += name;
    const quint32 centralSize = quint32(z.size()) - central;
    le32(z, 0x06054b50); le16(z, 0); le16(z, 0); le16(z, 1); le16(z, 1); le32(z, centralSize); le32(z, central); le16(z, 0);
    return z;
}

}  // namespace pellix::test
