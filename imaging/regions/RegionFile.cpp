/*
 * Saves and loads lists of regions as a JSON object with "format", "version" and "regions" keys,
 * using Qt's JSON and file classes. write turns each RegionRecord into an object, leaving out name
 * when it is empty and visible when it is true. It writes through QSaveFile, so the target file is
 * replaced only on commit. read checks the size, the JSON syntax, the format tag, the version and
 * then each region in turn. It builds the result in a local vector, so any refusal leaves the
 * caller's vector untouched.
 */
#include <tyr/RegionFile.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <array>
#include <cmath>
#include <limits>

namespace tyrImaging {

namespace {

constexpr const char* kFormat = "tyr regions";
constexpr int kVersion = 1;
// A region file is a few lines per region; anything far larger is not one.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

// Position equals enum value: typeName indexes this table and read stores the matching index as
// the type, so the order must follow the enum from point to circle.
constexpr std::array<const char*, 4> kTypeNames{"point", "box", "line", "circle"};

QString path(const std::string& fileName) { return QString::fromStdString(fileName); }

// A text from the file, fit to quote in a one-line message.
std::string quoted(const QString& text) {
    // Shows at most 40 characters and turns control characters into '?', so a strange type cannot
    // break a one-line message; a longer text ends in "...".
    std::string shown = text.left(40).toStdString();
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return "\"" + shown + (text.size() > 40 ? "...\"" : "\"");
}

bool integerField(const QJsonObject& object, const char* key, int64_t low, int64_t high, int64_t& value) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (!v.isDouble()) return false;
    const double d = v.toDouble();
    // The range is tested before the cast to int64_t, so the conversion cannot overflow.
    if (std::floor(d) != d || d < double(low) || d > double(high)) return false;
    value = int64_t(d);
    return true;
}

} // namespace

std::string RegionFile::typeName(tyrImgROIType type) {
    // Relies on the enum running from point to circle; any other value gives the empty name that
    // write reports.
    if (type < tyrImgROITPoint || type > tyrImgROITCircle) return {};
    return kTypeNames[std::size_t(type)];
}

bool RegionFile::write(const std::string& fileName, const std::vector<RegionRecord>& regions, std::string& error) {
    QJsonArray list;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const RegionRecord& r = regions[i];
        const std::string type = typeName(r.type);
        if (type.empty()) {
            // Names the region by its 1-based position and shows the raw enum value.
            error = "region " + std::to_string(i + 1) + " has no type a region file can hold (" +
                    std::to_string(int(r.type)) + ")";
            return false;
        }
        QJsonObject o;
        o.insert(QStringLiteral("type"), QString::fromStdString(type));
        o.insert(QStringLiteral("x1"), r.x1);
        o.insert(QStringLiteral("y1"), r.y1);
        o.insert(QStringLiteral("x2"), r.x2);
        o.insert(QStringLiteral("y2"), r.y2);
        if (!r.name.empty()) o.insert(QStringLiteral("name"), QString::fromStdString(r.name));
        // Widened to qint64, so read's range test of 0..UINT32_MAX accepts the number again.
        o.insert(QStringLiteral("color"), qint64(r.color));
        // Only written when false; on read an absent key keeps the default of true.
        if (!r.visible) o.insert(QStringLiteral("visible"), false);
        list.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("format"), QLatin1String(kFormat));
    root.insert(QStringLiteral("version"), kVersion);
    root.insert(QStringLiteral("regions"), list);

    QSaveFile file(path(fileName));
    if (!file.open(QIODevice::WriteOnly)) {
        error = "cannot write " + fileName + ": " + file.errorString().toStdString();
        return false;
    }
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
    // A short write or a failed commit leaves the old file in place, because QSaveFile discards an
    // uncommitted file.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        error = "cannot write " + fileName + ": " + file.errorString().toStdString();
        return false;
    }
    error.clear();
    return true;
}

bool RegionFile::read(const std::string& fileName, std::vector<RegionRecord>& regions, std::string& error) {
    QFile file(path(fileName));
    if (!file.open(QIODevice::ReadOnly)) {
        error = "cannot read " + fileName + ": " + file.errorString().toStdString();
        return false;
    }
    if (file.size() > kMaxFileBytes) {
        error = fileName + " is not a region file (too large)";
        return false;
    }
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
    if (parse.error != QJsonParseError::NoError) {
        error = fileName + " is not a region file: " + parse.errorString().toStdString() + " at byte " +
                std::to_string(parse.offset);
        return false;
    }
    // object() of a non-object document is empty, so taking it before the isObject test does no
    // harm; the test still refuses arrays.
    const QJsonObject root = doc.object();
    if (!doc.isObject() || root.value(QStringLiteral("format")).toString() != QLatin1String(kFormat)) {
        error = fileName + " is not a region file (no \"format\": \"" + kFormat + "\")";
        return false;
    }
    int64_t version = 0;
    // The version must be a whole number from 1 to INT32_MAX; older versions are accepted, and the
    // next check refuses newer ones.
    if (!integerField(root, "version", 1, std::numeric_limits<int32_t>::max(), version)) {
        error = fileName + ": the region file has no valid version";
        return false;
    }
    if (version > kVersion) {
        error = fileName + ": region file version " + std::to_string(version) + " is newer than this program reads (" +
                std::to_string(kVersion) + ")";
        return false;
    }
    const QJsonValue listValue = root.value(QStringLiteral("regions"));
    if (!listValue.isArray()) {
        error = fileName + ": the region file has no \"regions\" list";
        return false;
    }

    std::vector<RegionRecord> result;
    const QJsonArray list = listValue.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const std::string where = fileName + ": region " + std::to_string(i + 1);
        if (!list.at(i).isObject()) {
            error = where + " is not an object";
            return false;
        }
        const QJsonObject o = list.at(i).toObject();
        RegionRecord r;
        // A missing or non-text type reads as an empty string, matches no name, and is reported as
        // unknown.
        const QString type = o.value(QStringLiteral("type")).toString();
        bool known = false;
        for (std::size_t t = 0; t < kTypeNames.size(); ++t)
            if (type == QLatin1String(kTypeNames[t])) {
                r.type = tyrImgROIType(t);
                known = true;
            }
        if (!known) {
            error = where + " has an unknown type " + quoted(type);
            return false;
        }
        // Pairs each key with its field so one loop checks all four; each must be a whole number
        // in int32 range, so 2147483648 is refused.
        const std::pair<const char*, int32_t*> coordinates[] = {
            {"x1", &r.x1}, {"y1", &r.y1}, {"x2", &r.x2}, {"y2", &r.y2}};
        for (const auto& [key, target] : coordinates) {
            int64_t value = 0;
            if (!integerField(o, key, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                              value)) {
                error = where + " has no integer \"" + key + "\"";
                return false;
            }
            *target = int32_t(value);
        }
        // Optional fields keep the RegionRecord defaults when absent, but a present field of the
        // wrong JSON type refuses the whole file.
        if (o.contains(QStringLiteral("name"))) {
            if (!o.value(QStringLiteral("name")).isString()) {
                error = where + " has a \"name\" that is not text";
                return false;
            }
            r.name = o.value(QStringLiteral("name")).toString().toStdString();
        }
        if (o.contains(QStringLiteral("color"))) {
            int64_t color = 0;
            if (!integerField(o, "color", 0, std::numeric_limits<uint32_t>::max(), color)) {
                error = where + " has a \"color\" that is not a colour number";
                return false;
            }
            r.color = tyr::Color(color);
        }
        if (o.contains(QStringLiteral("visible"))) {
            if (!o.value(QStringLiteral("visible")).isBool()) {
                error = where + " has a \"visible\" that is not true or false";
                return false;
            }
            r.visible = o.value(QStringLiteral("visible")).toBool();
        }
        result.push_back(std::move(r));
    }
    // The only place the caller's vector changes, reached after every region has passed.
    regions = std::move(result);
    error.clear();
    return true;
}

} // namespace tyrImaging
