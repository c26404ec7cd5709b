/*
 * Keeps control settings as INI text through QSettings, scoped to the one group chosen at
 * construction. A write turns the value into text (or raw bytes for a byte array) and first
 * removes every key that matches the name regardless of case, so at most one spelling remains. A
 * read finds the key the same way and uses typedLike to turn the stored text back into the
 * default's type. sync pushes pending changes to the file and reports the resulting status.
 */
#include <tyr/SettingsPropertyBag.h>

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <cmath>
#include <cstdio>
#include <limits>

#include <tyr/CaseInsensitive.h>
#include <tyr/Error.h>

namespace tyr {

namespace {

// Booleans are written as lowercase "true"/"false", not toString's "True"/"False"; toBool reads
// either spelling back.
std::string textOf(const Variant& value) {
    switch (value.type()) {
    case VarType::Boolean: return value.toBool() ? "true" : "false";
    case VarType::Single:
    case VarType::Double: {
        // Enough digits that the value reads back bit for bit.
        char buf[40];
        // %.17g keeps 17 significant digits, enough for any double; a Single is widened first, so
        // 0.1f is stored as 0.10000000149011612.
        std::snprintf(buf, sizeof buf, "%.17g", value.toDouble());
        return buf;
    }
    default: return value.toString();
    }
}

// The stored text as a value of the default's type, or the text itself when it
// does not convert.
Variant typedLike(const QString& text, const Variant& defaultValue) {
    const Variant asText(text.toStdString());
    try {
        switch (defaultValue.type()) {
        case VarType::Boolean: return Variant(asText.toBool());
        case VarType::Byte: return Variant(asText.toByte());
        case VarType::Integer: return Variant(asText.toInteger());
        case VarType::Long: return Variant(asText.toLong());
        case VarType::Single: {
            const double d = asText.toDouble();
            // Text beyond the float range, such as 1e39, comes back as text instead of becoming an
            // infinite Single.
            if (std::fabs(d) > std::numeric_limits<float>::max()) return asText;
            return Variant(static_cast<float>(d));
        }
        case VarType::Double: return Variant(asText.toDouble());
        default: return asText;
        }
    } catch (const Error&) {
        return asText;
    }
}

} // namespace

SettingsPropertyBag::SettingsPropertyBag(const std::string& fileName, const std::string& group)
    : mSettings(std::make_unique<QSettings>(QString::fromStdString(fileName), QSettings::IniFormat)) {
    // Later key lookups, reads, writes and removals all happen relative to this group.
    if (!group.empty()) mSettings->beginGroup(QString::fromStdString(group));
}

SettingsPropertyBag::~SettingsPropertyBag() = default;

// Scans only the keys of the current group, one pass per lookup; the first case-insensitive match
// wins, and an empty result means there is no match.
QString SettingsPropertyBag::storedKey(const std::string& name) const {
    const QStringList keys = mSettings->childKeys();
    for (const QString& key : keys)
        if (equalsIgnoreCase(key.toStdString(), name)) return key;
    return {};
}

bool SettingsPropertyBag::contains(const std::string& name) const { return !storedKey(name).isEmpty(); }

Variant SettingsPropertyBag::ReadProperty(const std::string& name, const Variant& defaultValue) {
    const QString key = storedKey(name);
    if (key.isEmpty()) return defaultValue;
    const QVariant stored = mSettings->value(key);
    // Byte arrays are written as QByteArray, so reading them yields a byte array starting at index
    // 1.
    if (stored.typeId() == QMetaType::QByteArray) {
        const QByteArray bytes = stored.toByteArray();
        return Variant(SafeArray::fromBytes(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                            static_cast<std::size_t>(bytes.size())));
    }
    if (stored.typeId() == QMetaType::QStringList) // a text with commas comes back split
        return typedLike(stored.toStringList().join(QLatin1Char(',')), defaultValue);
    return typedLike(stored.toString(), defaultValue);
}

void SettingsPropertyBag::WriteProperty(const std::string& name, const Variant& value, const Variant& defaultValue) {
    QVariant toStore;
    if (const SafeArray* a = value.array()) {
        // The value is converted before any key is removed, so this throw leaves the stored
        // settings unchanged.
        if (a->elementType() != VarType::Byte) throw TypeMismatchError();
        toStore = a->empty()
                      ? QByteArray()
                      : QByteArray(reinterpret_cast<const char*>(a->byteData()), static_cast<qsizetype>(a->size()));
    } else {
        toStore = QString::fromStdString(textOf(value));
    }
    // One key per setting, whatever spelling an earlier writer used.
    const QStringList keys = mSettings->childKeys();
    for (const QString& key : keys)
        if (equalsIgnoreCase(key.toStdString(), name)) mSettings->remove(key);
    // Removal comes first, so writing the default clears any stored value. Equality needs the same
    // type: a Long 5 against an Integer 5 default is still stored.
    if (value == defaultValue) return;
    mSettings->setValue(QString::fromStdString(name), toStore);
}

bool SettingsPropertyBag::sync() {
    mSettings->sync();
    return mSettings->status() == QSettings::NoError;
}

} // namespace tyr
