#include "platform/installidentity.h"

#include "platform/logging.h"
#include "platform/paths.h"
#include "text/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace pellix::platform {

namespace {

constexpr qint64 maxFileBytes = 4096;

bool isUpperUuid(const QString &text) {
    const QUuid parsed = QUuid::fromString(text);
    return !parsed.isNull() && parsed.toString(QUuid::WithoutBraces).toUpper() == text;
}

}  // namespace

QString InstallIdentity::defaultPath() {
    return QDir(DataFolders::applicationSupport()).filePath(QLatin1String(fileName));
}

std::optional<InstallIdentity> InstallIdentity::load(const QString &path) {
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.read(maxFileBytes + 1);
    if (bytes.size() > maxFileBytes) return std::nullopt;
    const auto json = text::Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto v = json.find("v");
    const auto id = json.find("installId");
    const auto owns = json.find("ownsBareItems");
    if (v == json.end() || !v->is_number_integer() || v->get<int>() != version) return std::nullopt;
    if (id == json.end() || !id->is_string() || owns == json.end() || !owns->is_boolean()) return std::nullopt;
    InstallIdentity identity{QString::fromStdString(id->get<std::string>()), owns->get<bool>()};
    if (!isUpperUuid(identity.id)) return std::nullopt;
    return identity;
}

std::optional<InstallIdentity> InstallIdentity::loadOrMake(const QString &path, const std::function<bool()> &ownsBareItems) {
    if (auto kept = load(path)) return kept;
    // A file that does not read is replaced by one that owns nothing: what it owned may have
    // been taken up already, so its items are left to a new sign-in and join.
    const bool replacing = QFileInfo::exists(path);
    if (replacing) qCWarning(lcPlatform) << "The install file does not read; making a new one";
    InstallIdentity made{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                         !replacing && ownsBareItems && ownsBareItems()};
    text::Json json = text::Json::object();
    json["v"] = version;
    json["installId"] = made.id.toStdString();
    json["ownsBareItems"] = made.ownsBareItems;
    const auto written = DataFolders::writePrivateFile(path, QByteArray::fromStdString(json.dump()));
    if (!written) {
        qCWarning(lcPlatform) << "The install file cannot be kept:" << written.error();
        return std::nullopt;
    }
    return made;
}

}  // namespace pellix::platform
