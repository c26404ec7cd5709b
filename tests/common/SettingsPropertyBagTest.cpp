/*
 * Tests SettingsPropertyBag, which persists named variants to an INI file under a group per
 * instance name, by writing, syncing and reopening the file. Keys match regardless of case, a
 * write equal to its default removes the key, and sync reports whether the file could be written.
 * fileText reads the raw file so tests can check the exact key spellings stored.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fstream>
#include <sstream>

#include <tyr/Error.h>
#include <tyr/SettingsPropertyBag.h>

using tyr::SettingsPropertyBag;
using tyr::Variant;

namespace {

std::string fileText(const QString& path) {
    std::ifstream in(path.toStdString());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(SettingsPropertyBag, ValuesSurviveTheFileWithTheirTypes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.filePath("view.ini").toStdString();
    {
        SettingsPropertyBag bag(file, "tyrImageView1");
        // The value has its top bit set, so it is negative as int32; it must come back as a Long
        // whose bits match when cast to uint32.
        bag.WriteProperty("BackColor", Variant(static_cast<int32_t>(0x8000000F)), Variant(0));
        bag.WriteProperty("ShowToolbar", Variant(false), Variant(true));
        bag.WriteProperty("BorderStyle", Variant(static_cast<int16_t>(0)), Variant(static_cast<int16_t>(1)));
        bag.WriteProperty("Scale", Variant(0.1), Variant(1.0));
        // Commas and an equals sign inside text must survive the INI encoding unchanged.
        bag.WriteProperty("Caption", Variant("a, b = c"), Variant(""));
        bag.WriteProperty("Mask", Variant(tyr::SafeArray::fromBytes({0, 1, 255})));
        EXPECT_TRUE(bag.sync());
    }
    SettingsPropertyBag bag(file, "tyrImageView1");
    const Variant color = bag.ReadProperty("backcolor", Variant(0));
    ASSERT_EQ(color.type(), tyr::VarType::Long);
    EXPECT_EQ(static_cast<uint32_t>(color.toLong()), 0x8000000Fu);
    EXPECT_EQ(bag.ReadProperty("SHOWTOOLBAR", Variant(true)), Variant(false));
    EXPECT_EQ(bag.ReadProperty("BorderStyle", Variant(static_cast<int16_t>(1))), Variant(static_cast<int16_t>(0)));
    EXPECT_EQ(bag.ReadProperty("Scale", Variant(1.0)), Variant(0.1));
    EXPECT_EQ(bag.ReadProperty("Caption", Variant("")), Variant("a, b = c"));
    const Variant mask = bag.ReadProperty("mask");
    ASSERT_TRUE(mask.isArray());
    ASSERT_EQ(mask.array()->size(), 3u);
    EXPECT_EQ(mask.array()->byteData()[2], 255);
    // Another instance's group is separate.
    SettingsPropertyBag other(file, "tyrImageView2");
    EXPECT_EQ(other.ReadProperty("ShowToolbar", Variant(true)), Variant(true));
}

TEST(SettingsPropertyBag, DefaultsAreNotStoredAndSpellingsCollapse) {
    QTemporaryDir dir;
    const std::string file = dir.filePath("bag.ini").toStdString();
    SettingsPropertyBag bag(file);
    bag.WriteProperty("showtoolbar", Variant(false), Variant(true));
    // Writing under another spelling of a key replaces the earlier entry, and the file keeps the
    // last spelling used.
    bag.WriteProperty("ShowToolbar", Variant(0), Variant(1)); // other spelling replaces, not duplicates
    ASSERT_TRUE(bag.sync());
    std::string text = fileText(dir.filePath("bag.ini"));
    EXPECT_EQ(text.find("showtoolbar"), std::string::npos) << text;
    EXPECT_NE(text.find("ShowToolbar=0"), std::string::npos) << text;

    // A value equal to the default deletes the key from the file, and reads then fall back to the
    // given default.
    bag.WriteProperty("SHOWTOOLBAR", Variant(true), Variant(true)); // equal to default: removed
    ASSERT_TRUE(bag.sync());
    EXPECT_FALSE(bag.contains("ShowToolbar"));
    EXPECT_EQ(fileText(dir.filePath("bag.ini")).find("oolbar"), std::string::npos);
    EXPECT_EQ(bag.ReadProperty("ShowToolbar", Variant(true)), Variant(true));
}

TEST(SettingsPropertyBag, UnconvertibleTextComesBackAsText) {
    QTemporaryDir dir;
    const QString path = dir.filePath("hand.ini");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Text matching no type, a number too large for 32 bits, and upper-case TRUE.
        f.write("[General]\nEnabled=perhaps\nDefaultROIType=99999999999\nAutoRedraw=TRUE\n");
    }
    SettingsPropertyBag bag(path.toStdString());
    const Variant enabled = bag.ReadProperty("enabled", Variant(false));
    EXPECT_EQ(enabled, Variant("perhaps"));
    EXPECT_THROW(enabled.toBool(), tyr::TypeMismatchError);
    // Reading itself succeeds; the overflow appears only when the stored number is converted with
    // toLong.
    EXPECT_THROW(bag.ReadProperty("DefaultROIType", Variant(0)).toLong(), tyr::OverflowError);
    EXPECT_EQ(bag.ReadProperty("autoredraw", Variant(false)), Variant(true));
    // A Long array is refused at write time, unlike the byte array stored in the first test.
    EXPECT_THROW(bag.WriteProperty("Table", Variant(tyr::SafeArray::fromLongs({1, 2}))), tyr::TypeMismatchError);
}

TEST(SettingsPropertyBag, UnwritableFileIsAFalseResult) {
    SettingsPropertyBag bag("/proc/tyr-no-such-dir/view.ini");
    // The write itself does not throw; the failure surfaces only as a false result from sync.
    bag.WriteProperty("Enabled", Variant(true), Variant(false));
    EXPECT_FALSE(bag.sync());
}
